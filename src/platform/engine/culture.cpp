// Copyright 2026 The Brenvik Authors.
#include "platform/engine/culture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include "platform/engine/application.h"

namespace brenvik::engine {
namespace {

constexpr std::string_view kInvariantName = "invariant";
constexpr std::string_view kNarrowNoBreakSpace = "\xE2\x80\xAF";  // U+202F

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

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string Utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The languages ICU holds locale data for. A locale of another language would get the data of
// ICU's default locale (taken from the process environment), so it counts as unknown instead.
bool IcuHasLanguage(std::string_view language) {
  static const auto* languages = [] {
    auto* set = new std::set<std::string, std::less<>>();
    int32_t count = 0;
    const icu::Locale* available = icu::Locale::getAvailableLocales(count);
    for (int32_t i = 0; i < count; ++i) set->insert(available[i].getLanguage());
    return set;
  }();
  return languages->contains(language);
}

// The culture name of a locale name ("de-de", "de_DE", "de", "zh-Hant-TW"), in BCP 47 form:
// language, the script when the name gives one, and the region, taken from the likely region
// of the language when the name gives none ("de" is "de-DE"). Empty when ICU cannot read the
// name or holds no data for its language.
std::string CanonicalName(std::string_view name) {
  std::string tag(name);
  std::replace(tag.begin(), tag.end(), '_', '-');
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
  if (U_FAILURE(status) || locale.isBogus()) return {};
  const std::string language = locale.getLanguage();
  if (language.empty() || language == "und" || !IcuHasLanguage(language)) return {};
  std::string region = locale.getCountry();
  if (region.empty()) {
    icu::Locale likely(locale);
    UErrorCode likely_status = U_ZERO_ERROR;
    likely.addLikelySubtags(likely_status);
    if (U_SUCCESS(likely_status)) region = likely.getCountry();
  }
  std::string out = language;
  if (const std::string script = locale.getScript(); !script.empty()) out += "-" + script;
  if (!region.empty()) out += "-" + region;
  return out;
}

// ICU's date and time pattern letters written in the letters FormatDateTime reads. Years are
// written in full: ICU's "y" is the whole year, and a lone "yy" (en-US "M/d/yy") is widened to
// four digits, as platforms built on ICU do. Day periods ("a", "b", "B") become the AM/PM
// designator. Fields this engine does not write (eras, week days, zones, fractions) are left
// out. Literal text is quoted so that no letter of it reads as a field.
std::string FromIcuPattern(std::string_view icu_pattern) {
  std::string out;
  std::string literal;
  auto flush_literal = [&] {
    std::size_t i = 0;
    while (i < literal.size()) {
      const char c = literal[i];
      if (c == '\'') {
        out += "\"'\"";
        ++i;
      } else if (c == '"') {
        out += "'\"'";
        ++i;
      } else {
        const std::size_t end = literal.find_first_of("'\"", i);
        const std::string_view run = std::string_view(literal).substr(i, end - i);
        if (std::any_of(run.begin(), run.end(), IsAsciiLetter)) {
          out += "'" + std::string(run) + "'";
        } else {
          out += run;
        }
        i = end == std::string::npos ? literal.size() : end;
      }
    }
    literal.clear();
  };
  std::size_t i = 0;
  while (i < icu_pattern.size()) {
    const char c = icu_pattern[i];
    if (c == '\'') {
      if (i + 1 < icu_pattern.size() && icu_pattern[i + 1] == '\'') {  // '' is a quote
        literal.push_back('\'');
        i += 2;
        continue;
      }
      std::size_t close = i + 1;
      while (close < icu_pattern.size()) {
        if (icu_pattern[close] == '\'') {
          if (close + 1 < icu_pattern.size() && icu_pattern[close + 1] == '\'') {
            literal.push_back('\'');
            close += 2;
            continue;
          }
          break;
        }
        literal.push_back(icu_pattern[close]);
        ++close;
      }
      i = close + 1;
      continue;
    }
    if (!IsAsciiLetter(c)) {
      literal.push_back(c);
      ++i;
      continue;
    }
    std::size_t run = 1;
    while (i + run < icu_pattern.size() && icu_pattern[i + run] == c) ++run;
    const bool doubled = run >= 2;
    std::string field;
    switch (c) {
      case 'y':
      case 'Y':
      case 'u':
        field = "yyyy";
        break;
      case 'M':
      case 'L':
        field = doubled ? "MM" : "M";
        break;
      case 'd':
        field = doubled ? "dd" : "d";
        break;
      case 'h':
      case 'K':
        field = doubled ? "hh" : "h";
        break;
      case 'H':
      case 'k':
        field = doubled ? "HH" : "H";
        break;
      case 'm':
        field = doubled ? "mm" : "m";
        break;
      case 's':
        field = doubled ? "ss" : "s";
        break;
      case 'a':
      case 'b':
      case 'B':
        field = "tt";
        break;
      default:
        break;  // not written by this engine
    }
    if (!field.empty()) {
      flush_literal();
      out += field;
    }
    i += run;
  }
  flush_literal();
  return out;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The pattern of a date or time format that ICU made, or nothing.
std::optional<std::string> PatternOf(const icu::DateFormat* format) {
  const auto* simple = dynamic_cast<const icu::SimpleDateFormat*>(format);
  if (simple == nullptr) return std::nullopt;
  icu::UnicodeString pattern;
  simple->toPattern(pattern);
  return Utf8(pattern);
}

// The culture `name` (canonical, see CanonicalName) from ICU's data: the number symbols of
// its Latin digits (the engine writes ASCII digits), the short date and medium time patterns
// of the Gregorian calendar (the engine writes Gregorian dates) and their AM/PM designators.
// Nothing when ICU fails to give one of them.
std::optional<CultureInfo::Definition> DefinitionFromIcu(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = icu::Locale::forLanguageTag(name, status);
  icu::Locale numbers_locale(locale);
  numbers_locale.setKeywordValue("numbers", "latn", status);
  icu::Locale calendar_locale(locale);
  calendar_locale.setKeywordValue("calendar", "gregorian", status);
  if (U_FAILURE(status)) return std::nullopt;

  const icu::DecimalFormatSymbols symbols(numbers_locale, status);
  const icu::DateFormatSymbols date_symbols(calendar_locale, status);
  if (U_FAILURE(status)) return std::nullopt;
  const std::unique_ptr<icu::DateFormat> date(
      icu::DateFormat::createDateInstance(icu::DateFormat::kShort, calendar_locale));
  const std::unique_ptr<icu::DateFormat> time(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, calendar_locale));
  const std::optional<std::string> date_pattern = PatternOf(date.get());
  const std::optional<std::string> time_pattern = PatternOf(time.get());
  int32_t designator_count = 0;
  const icu::UnicodeString* designators = date_symbols.getAmPmStrings(designator_count);
  if (!date_pattern || !time_pattern || designators == nullptr || designator_count < 2) {
    return std::nullopt;
  }

  CultureInfo::Definition d;
  d.name = name;
  d.decimal_separator = Utf8(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
  d.group_separator = Utf8(symbols.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol));
  d.positive_sign = Utf8(symbols.getSymbol(icu::DecimalFormatSymbols::kPlusSignSymbol));
  d.negative_sign = Utf8(symbols.getSymbol(icu::DecimalFormatSymbols::kMinusSignSymbol));
  d.short_date_pattern = FromIcuPattern(*date_pattern);
  // ICU puts a narrow no-break space before the day period ("h:mm:ss\u202Fa"); the time line
  // keeps an ordinary space there.
  d.long_time_pattern = FromIcuPattern(ReplaceAll(*time_pattern, kNarrowNoBreakSpace, " "));
  d.am_designator = Utf8(designators[0]);
  d.pm_designator = Utf8(designators[1]);
  return d;
}

// Cultures are made once per name and never destroyed, so the references handed out stay
// valid until the process ends. A name ICU cannot give maps to nullptr, also kept.
const CultureInfo* CachedCulture(const std::string& name) {
  static auto* mutex = new std::mutex();
  static auto* cultures = new std::map<std::string, std::unique_ptr<CultureInfo>, std::less<>>();
  std::lock_guard<std::mutex> lock(*mutex);
  if (auto it = cultures->find(name); it != cultures->end()) return it->second.get();
  std::unique_ptr<CultureInfo> culture;
  if (std::optional<CultureInfo::Definition> definition = DefinitionFromIcu(name)) {
    culture = std::make_unique<CultureInfo>(std::move(*definition));
  }
  return cultures->emplace(name, std::move(culture)).first->second.get();
}

// The POSIX defaults: no culture named, so the process default applies.
bool IsPosixDefault(std::string_view base) {
  return base.empty() || base == "C" || base == "POSIX";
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
  if (EqualsIgnoringAsciiCase(name, kInvariantName)) return &Invariant();
  const std::string canonical = CanonicalName(name);
  if (canonical.empty()) return nullptr;
  return CachedCulture(canonical);
}

const CultureInfo& CultureInfo::Invariant() {
  static const auto* invariant = new CultureInfo(
      {std::string(kInvariantName), ".", ",", "+", "-", "MM/dd/yyyy", "HH:mm:ss", "AM", "PM"});
  return *invariant;
}

const CultureInfo& CultureInfo::FromEnvironmentValues(std::string_view brenvik_culture,
                                                      std::string_view lc_all,
                                                      std::string_view lang) {
  if (!brenvik_culture.empty()) {
    if (const CultureInfo* named = Find(brenvik_culture)) return *named;
  }
  // As in POSIX, a set LC_ALL overrides LANG, even when it names the default ("C").
  const std::string_view locale = !lc_all.empty() ? lc_all : lang;
  const std::string_view base = locale.substr(0, locale.find_first_of(".@"));
  if (IsPosixDefault(base)) {
    const CultureInfo* fallback = Find(kDefaultName);
    return fallback != nullptr ? *fallback : Invariant();
  }
  if (const CultureInfo* named = Find(base)) return *named;
  return Invariant();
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
  const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
  const std::string& designator = hour < 12 ? am_designator_ : pm_designator_;

  std::string out;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '\'' || c == '"') {
      std::size_t close = pattern.find(c, i + 1);
      if (close == std::string_view::npos) close = pattern.size();
      out.append(pattern.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    std::size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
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
          // The first character, which may take several bytes of UTF-8.
          std::size_t length = designator.empty() ? 0 : 1;
          while (length < designator.size() &&
                 (static_cast<unsigned char>(designator[length]) & 0xC0) == 0x80) {
            ++length;
          }
          out.append(designator, 0, length);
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
