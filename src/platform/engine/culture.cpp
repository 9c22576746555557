// Copyright 2026 The Brenvik Authors.
#include "platform/engine/culture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "platform/engine/application.h"

namespace brenvik::engine {
namespace {

// Formats and parses numbers, dates and times by the conventions of a fixed table of cultures, and
// picks a culture from the app environment or the process variables. Lookups scan the table and
// return pointers or references into it, so it must not change once built. Number formatting works
// on a string of decimal digits, and date formatting walks its pattern one run of equal letters at
// a time. Signs and separators are UTF-8 strings that may take several bytes, so the code goes by
// their size and does not assume one character.
constexpr std::string_view kMinusSign = "\xE2\x88\x92";           // U+2212 MINUS SIGN
constexpr std::string_view kNoBreakSpace = "\xC2\xA0";            // U+00A0
constexpr std::string_view kNarrowNoBreakSpace = "\xE2\x80\xAF";  // U+202F

// The built-in cultures, in the order Names() lists them. Built once, never destroyed, so the
// references handed out stay valid until the process ends.
const std::vector<CultureInfo>& BuiltIns() {
  static const auto* cultures = new std::vector<CultureInfo>{
      CultureInfo({"en-US", ".", ",", "+", "-", "M/d/yyyy", "h:mm:ss tt", "AM", "PM"}),
      CultureInfo({"de-DE", ",", ".", "+", "-", "dd.MM.yyyy", "HH:mm:ss", "AM", "PM"}),
      CultureInfo({"fr-FR", ",", std::string(kNarrowNoBreakSpace), "+", "-", "dd/MM/yyyy",
                   "HH:mm:ss", "AM", "PM"}),
      CultureInfo({"sv-SE", ",", std::string(kNoBreakSpace), "+", std::string(kMinusSign),
                   "yyyy-MM-dd", "HH:mm:ss", "fm", "em"}),
      CultureInfo({"invariant", ".", ",", "+", "-", "MM/dd/yyyy", "HH:mm:ss", "AM", "PM"}),
  };
  return *cultures;
}

// Unlike std::tolower, this does not depend on the C locale and leaves bytes outside A to Z alone,
// including those of UTF-8 sequences.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// Maps a POSIX locale name ("de_DE.UTF-8@euro") to a built-in culture: the exact
// language-territory pair first, then the first built-in culture of the same language.
const CultureInfo* FromPosixLocale(std::string_view locale) {
  // Without a suffix the search gives npos and the whole name is kept; "de_DE.UTF-8@euro" becomes
  // "de_DE".
  std::string_view base = locale.substr(0, locale.find_first_of(".@"));
  if (base.empty()) return nullptr;
  std::string name(base);
  std::replace(name.begin(), name.end(), '_', '-');
  if (const CultureInfo* exact = CultureInfo::Find(name)) return exact;
  std::string_view language = std::string_view(name).substr(0, name.find('-'));
  if (language.size() < 2) return nullptr;  // "C", "POSIX" name no language
  for (const CultureInfo& culture : BuiltIns()) {
    std::string_view candidate = culture.name();
    // The size test keeps the index in range, and the hyphen test demands a whole language tag.
    // "fr_CA" has no exact entry, so its language "fr" picks "fr-FR" here.
    if (candidate.size() > language.size() && candidate[language.size()] == '-' &&
        EqualsIgnoringAsciiCase(candidate.substr(0, language.size()), language)) {
      return &culture;
    }
  }
  return nullptr;
}

bool IsParseWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Adds one to a string of decimal digits.
void IncrementDigits(std::string& digits) {
  // Carries from the right: "199" becomes "200", while "999" becomes "000" and then gains a
  // leading "1" after the loop.
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return;
    }
    *it = '0';
  }
  digits.insert(digits.begin(), '1');
}

void AppendPadded(std::string& out, int value, int width) {
  // The width is a minimum: 7 at width 2 gives "07", and 12 at width 1 stays "12".
  out += fmt::format("{:0{}d}", value, width);
}

}  // namespace

CultureInfo::CultureInfo(Definition d)
    : name_(std::move(d.name)),
      decimal_separator_(std::move(d.decimal_separator)),
      group_separator_(std::move(d.group_separator)),
      positive_sign_(std::move(d.positive_sign)),
      negative_sign_(std::move(d.negative_sign)),
      short_date_pattern_(std::move(d.short_date_pattern)),
      long_time_pattern_(std::move(d.long_time_pattern)),
      am_designator_(std::move(d.am_designator)),
      pm_designator_(std::move(d.pm_designator)) {}

const CultureInfo* CultureInfo::Find(std::string_view name) {
  for (const CultureInfo& culture : BuiltIns()) {
    if (EqualsIgnoringAsciiCase(culture.name(), name)) return &culture;
  }
  return nullptr;
}

std::vector<std::string> CultureInfo::Names() {
  std::vector<std::string> names;
  for (const CultureInfo& culture : BuiltIns()) names.push_back(culture.name());
  return names;
}

// The result is dereferenced unchecked, so the table must keep an entry of this name; the "en-US"
// fallback in FromEnvironmentValues relies on its entry in the same way.
const CultureInfo& CultureInfo::Invariant() { return *Find("invariant"); }

const CultureInfo& CultureInfo::FromEnvironmentValues(std::string_view brenvik_culture,
                                                      std::string_view lc_all,
                                                      std::string_view lang) {
  if (!brenvik_culture.empty()) {
    // An unknown name is no error; the choice falls through to the locale variables.
    if (const CultureInfo* named = Find(brenvik_culture)) return *named;
  }
  // As in POSIX, a set LC_ALL overrides LANG, even when it names no culture we know ("C").
  std::string_view locale = !lc_all.empty() ? lc_all : lang;
  if (const CultureInfo* mapped = FromPosixLocale(locale)) return *mapped;
  return *Find("en-US");
}

const CultureInfo& CultureInfo::FromProcessEnvironment() {
  // The views point at getenv's own storage and are used up before this function returns; the
  // culture handed back lives in the built-in table instead.
  auto read = [](const char* variable) -> std::string_view {
    const char* value = std::getenv(variable);
    return value ? std::string_view(value) : std::string_view();
  };
  return FromEnvironmentValues(read("BRENVIK_CULTURE"), read("LC_ALL"), read("LANG"));
}

const CultureInfo& CultureInfo::Current() {
  // Without a current environment the variables are read again on each call, so a change to them
  // shows at the next one.
  if (AppEnvironment* environment = AppEnvironment::Current()) return environment->culture();
  return FromProcessEnvironment();
}

std::string CultureInfo::FormatFixed(float value, int decimals) const {
  decimals = std::clamp(decimals, 0, 9);
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return (value < 0 ? negative_sign_ : std::string()) + "Infinity";

  // Seven significant digits, as "d.dddddde±x": value = 0.D * 10^(exponent + 1).
  const std::string scientific = fmt::format("{:.6e}", std::fabs(static_cast<double>(value)));
  std::string digits;
  for (char c : scientific.substr(0, scientific.find('e'))) {
    if (c != '.') digits.push_back(c);
  }
  const int exponent = std::atoi(scientific.c_str() + scientific.find('e') + 1);

  // Scale to an integer count of 10^-decimals units and round half away from zero on the
  // first digit dropped.
  const int shift = exponent + 1 - static_cast<int>(digits.size()) + decimals;
  std::string units;
  if (shift >= 0) {
    // More places are wanted than there are digits, so zeros fill them: 1500000 with two decimals
    // has shift 2 and becomes "150000000" units.
    units = digits + std::string(static_cast<std::size_t>(shift), '0');
  } else {
    const int keep = static_cast<int>(digits.size()) + shift;
    // The value is below a tenth of the last unit, so it rounds to zero: 0.001 with one decimal
    // gives keep = -1.
    if (keep < 0) {
      units = "0";
    } else {
      units = digits.substr(0, static_cast<std::size_t>(keep));
      // With keep at 0 no digit stays, yet the first one still decides the rounding: 0.5 with no
      // decimals starts from "0" and its "5" lifts that to "1".
      if (units.empty()) units = "0";
      if (digits[static_cast<std::size_t>(keep)] >= '5') IncrementDigits(units);
    }
  }
  // For a string of zeros the search gives npos, and the minimum turns that into erasing the whole
  // string. Empty units therefore mean that the value rounded to zero.
  units.erase(0, std::min(units.find_first_not_of('0'), units.size()));
  const bool is_zero = units.empty();
  if (units.size() < static_cast<std::size_t>(decimals) + 1) {
    // Pads so that one digit remains before the separator: 0.05 with two decimals has units "5",
    // which become "005" and then "0.05".
    units.insert(0, static_cast<std::size_t>(decimals) + 1 - units.size(), '0');
  }

  std::string out;
  if (value < 0 && !is_zero) out += negative_sign_;
  const std::size_t integer_digits = units.size() - static_cast<std::size_t>(decimals);
  out.append(units, 0, integer_digits);
  if (decimals > 0) {
    out += decimal_separator_;
    out.append(units, integer_digits, std::string::npos);
  }
  return out;
}

std::optional<std::int32_t> CultureInfo::TryParseInt32(std::string_view text) const {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsParseWhiteSpace(text[begin])) ++begin;
  while (end > begin && IsParseWhiteSpace(text[end - 1])) --end;
  std::string_view body = text.substr(begin, end - begin);

  bool negative = false;
  // Both signs are tried; the longer first, in case one sign is a prefix of the other.
  const std::string* signs[2] = {&positive_sign_, &negative_sign_};
  if (signs[0]->size() < signs[1]->size()) std::swap(signs[0], signs[1]);
  for (const std::string* sign : signs) {
    // An empty sign would match in front of any text, so it is skipped. One match ends the loop,
    // so in "--5" the second sign fails the digit test.
    if (!sign->empty() && body.substr(0, sign->size()) == *sign) {
      // The swap above may have reordered the pointers, so the sign is told by its address and not
      // by its position.
      negative = (sign == &negative_sign_);
      body.remove_prefix(sign->size());
      break;
    }
  }
  if (body.empty()) return std::nullopt;

  // Accumulate as a negative number, whose range holds the one extra value.
  constexpr std::int64_t kLimit =
      -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min());
  // Held as a positive 64-bit number. The limit is tested after each digit, so the total gets at
  // most one digit past it and cannot overflow, however long the text is.
  std::int64_t magnitude = 0;
  for (char c : body) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > kLimit) return std::nullopt;
  }
  // The limit itself, 2147483648, passes the loop but fits only with a minus sign.
  if (!negative && magnitude == kLimit) return std::nullopt;
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::string CultureInfo::FormatGeneralDateTime(std::chrono::system_clock::time_point time) const {
  return FormatDateTime(time, short_date_pattern_ + " " + long_time_pattern_);
}

std::string CultureInfo::FormatDateTime(std::chrono::system_clock::time_point time,
                                        std::string_view pattern) const {
  using namespace std::chrono;
  // Rounding is toward the past, not toward zero, so half a second before the 1970 epoch gives
  // 23:59:59 on the previous day and the time of day stays non-negative.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss<std::chrono::seconds> clock(seconds - day);
  const int year = static_cast<int>(date.year());
  const int month = static_cast<int>(static_cast<unsigned>(date.month()));
  const int day_of_month = static_cast<int>(static_cast<unsigned>(date.day()));
  const int hour = static_cast<int>(clock.hours().count());
  const int minute = static_cast<int>(clock.minutes().count());
  const int second = static_cast<int>(clock.seconds().count());
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
  const std::string& designator = hour < 12 ? am_designator_ : pm_designator_;

  std::string out;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '\'' || c == '"') {
      std::size_t close = pattern.find(c, i + 1);
      // A quote left open takes in the rest of the pattern; the index then lands past the end and
      // stops the loop. A quote of the other kind inside is copied as text.
      if (close == std::string_view::npos) close = pattern.size();
      out.append(pattern.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    std::size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    // For letters that use this width, longer runs act like a doubled one: "ddd" on the 5th writes
    // "05", not a weekday name.
    const int width = run >= 2 ? 2 : 1;
    switch (c) {
      case 'd':
        AppendPadded(out, day_of_month, width);
        break;
      case 'M':
        AppendPadded(out, month, width);
        break;
      case 'y':
        if (run <= 2) {
          // The second remainder keeps the result in 0..99 for negative years: -1 % 100 is -1,
          // which becomes 99.
          AppendPadded(out, ((year % 100) + 100) % 100, static_cast<int>(run));
        } else {
          AppendPadded(out, year, static_cast<int>(run));
        }
        break;
      case 'h':
        AppendPadded(out, hour12, width);
        break;
      case 'H':
        AppendPadded(out, hour, width);
        break;
      case 'm':
        AppendPadded(out, minute, width);
        break;
      case 's':
        AppendPadded(out, second, width);
        break;
      case 't':
        if (run == 1) {
          // Takes a single byte, which is a whole character for the ASCII designators of the
          // built-in table.
          if (!designator.empty()) out.push_back(designator.front());
        } else {
          out += designator;
        }
        break;
      default:
        out.append(run, c);
        break;
    }
    i += run;
  }
  return out;
}

}  // namespace brenvik::engine
