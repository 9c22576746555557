// Copyright 2026 The Brenvik Authors.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::engine {

// How a culture writes numbers, dates and times: the subset the start-up layer needs.
//
// A phone formats the download line ("1.50M/20.00M (0.75M/s)"), parses integers from title data
// and from the resource version file, and writes the backend's time in the device's current
// culture. The desktop has no such setting per app, so the culture is a setting of the
// AppEnvironment (application.h), defaulting to the process environment.
//
// Culture data comes from ICU, for any locale it holds data for: the number symbols that go
// with ASCII digits, and the Gregorian short date and medium time patterns with their AM/PM
// designators, written in the pattern letters of FormatDateTime (a two-digit year is widened to
// four digits, and the narrow no-break space ICU puts before the day period is an ordinary
// space). The invariant culture is the engine's own. Only this file talks to ICU.
//
// Cultures are immutable values made once per name; `Find` and `Current` hand out references
// that stay valid for the whole process. `Find` and a culture's members are safe to call from
// any thread; `Current` reads the AppEnvironment, so call it on the main thread.
//
//   const CultureInfo& culture = CultureInfo::Current();
//   std::string line = culture.FormatFixed(1.5f, 2);           // "1.50", or "1,50" in de-DE
//   std::optional<std::int32_t> n = culture.TryParseInt32(" 42\n");  // 42
//   std::string time = culture.FormatGeneralDateTime(now);     // "3/5/2026 2:07:09 PM"
class CultureInfo {
 public:
  // The culture of a process environment that names none ("C", "POSIX" or nothing).
  static constexpr std::string_view kDefaultName = "en-US";

  // The name: "invariant", or language, script when one was named, and region in BCP 47 form
  // ("en-US", "de-CH", "zh-Hant-TW"), as Find accepts it.
  const std::string& name() const { return name_; }
  const std::string& decimal_separator() const { return decimal_separator_; }
  const std::string& group_separator() const { return group_separator_; }
  const std::string& positive_sign() const { return positive_sign_; }
  const std::string& negative_sign() const { return negative_sign_; }
  const std::string& short_date_pattern() const { return short_date_pattern_; }
  const std::string& long_time_pattern() const { return long_time_pattern_; }
  const std::string& am_designator() const { return am_designator_; }
  const std::string& pm_designator() const { return pm_designator_; }

  // --- Finding cultures ---

  // The culture of a locale name in BCP 47 or POSIX form, without regard to case ("de-DE",
  // "de-de", "de_DE"); a language alone takes its likely region ("de" is "de-DE"); "invariant"
  // is the invariant culture. nullptr when the name cannot be read or ICU holds no data for
  // its language ("xx-XX", "", "C").
  static const CultureInfo* Find(std::string_view name);
  static const CultureInfo& Invariant();
  // The culture that the process environment asks for: BRENVIK_CULTURE when Find knows it,
  // else LC_ALL, else LANG, read in POSIX form ("de_CH.UTF-8@euro" is "de-CH"). A locale that
  // names no culture ("C", "POSIX", unset) gives kDefaultName; one that Find does not know
  // gives the invariant culture.
  static const CultureInfo& FromProcessEnvironment();
  // Same mapping over given values (empty = unset); FromProcessEnvironment reads the variables.
  static const CultureInfo& FromEnvironmentValues(std::string_view brenvik_culture,
                                                  std::string_view lc_all, std::string_view lang);
  // The device's current culture: the current AppEnvironment's culture, or
  // FromProcessEnvironment() when no environment is current.
  static const CultureInfo& Current();

  // --- Numbers ---

  // `value` written with exactly `decimals` digits after this culture's decimal separator and
  // at least one digit before it, without group separators: the "0.00" pattern for
  // `decimals` = 2. The value is first taken at float precision (7 significant digits), which
  // hides binary noise (1.005f is stored as 1.00499999...), then rounded half away from zero:
  // 1.005f gives "1.01", 0.125f gives "0.13", -2.5f with no decimals gives "-3". A negative value
  // is preceded by this culture's negative sign unless it rounds to zero ("0.00", never "-0.00").
  // NaN gives "NaN", infinities "Infinity" with the sign. `decimals` is clamped to 0..9.
  std::string FormatFixed(float value, int decimals) const;

  // Parses a signed 32-bit decimal integer: optional white space (space, and tab through
  // carriage return), an optional leading sign exactly as this culture writes it (its positive
  // or negative sign), one or more ASCII digits, optional white space. The value must lie in
  // -2147483648..2147483647. Anything else fails with nullopt: empty text, a decimal point,
  // an exponent, group separators, hexadecimal, parentheses, a sign after the digits or
  // white space between the sign and the digits.
  std::optional<std::int32_t> TryParseInt32(std::string_view text) const;

  // --- Dates and times ---

  // `time` in UTC as this culture's general date and time: its short date pattern, a space,
  // its long time pattern ("3/5/2026 2:07:09 PM" in en-US, "05.03.2026 14:07:09" in de-DE).
  std::string FormatGeneralDateTime(std::chrono::system_clock::time_point time) const;
  // `time` in UTC by a pattern of these letters: d dd (day), M MM (month), yyyy (year),
  // h hh (12-hour), H HH (24-hour), m mm (minute), s ss (second), t tt (first letter of, or
  // the whole, AM/PM designator). A doubled letter pads to two digits. Text in single or
  // double quotes and every other character are copied as they are.
  std::string FormatDateTime(std::chrono::system_clock::time_point time,
                             std::string_view pattern) const;

  struct Definition {
    std::string name;
    std::string decimal_separator;
    std::string group_separator;
    std::string positive_sign;
    std::string negative_sign;
    std::string short_date_pattern;
    std::string long_time_pattern;
    std::string am_designator;
    std::string pm_designator;
  };
  explicit CultureInfo(Definition definition);

 private:
  std::string name_;
  std::string decimal_separator_;
  std::string group_separator_;
  std::string positive_sign_;
  std::string negative_sign_;
  std::string short_date_pattern_;
  std::string long_time_pattern_;
  std::string am_designator_;
  std::string pm_designator_;
};

}  // namespace brenvik::engine
