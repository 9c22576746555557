// Copyright 2026 The Brenvik Authors.
#include "platform/engine/culture.h"

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/engine/application.h"

namespace brenvik::engine {
namespace {

// Pins down culture-dependent formatting and parsing with tables of literal cases, each run
// through a culture looked up by name. Numbers and dates are compared with exact text, so
// separators, signs, padding and rounding all count. Later tests check how a culture is chosen,
// first from plain strings and then from the running process, where BRENVIK_CULTURE is saved,
// changed and put back around two AppEnvironment lifetimes. These three bytes are the sign's UTF-8
// form, used both as expected output and as parser input.
constexpr const char* kMinus = "\xE2\x88\x92";  // U+2212, sv-SE's negative sign

// Turns a failed lookup into an exception that names the culture, so a misspelt table row fails
// with a clear message instead of dereferencing null. The result stays a reference, because one
// test compares addresses.
const CultureInfo& Culture(std::string_view name) {
  const CultureInfo* culture = CultureInfo::Find(name);
  if (culture == nullptr) throw std::runtime_error("no culture " + std::string(name));
  return *culture;
}

std::chrono::system_clock::time_point Utc(int y, unsigned m, unsigned d, int hh, int mm, int ss,
                                          int ms = 0) {
  using namespace std::chrono;
  // sys_days counts days from 1970-01-01 in UTC, so no local time zone enters the result. The day
  // is not checked against the month: February 30, 2026 would silently become March 2.
  return sys_days(year{y} / month{m} / day{d}) + hours{hh} + minutes{mm} + seconds{ss} +
         milliseconds{ms};
}

// What ICU gives, in the engine's pattern letters. The first four rows are what the engine's
// own tables held before its culture data came from ICU.
TEST(CultureInfoTest, CulturesCarryTheirSymbolsAndPatterns) {
  struct Row {
    const char* name;
    const char* decimal;
    const char* group;
    const char* negative;
    const char* short_date;
    const char* long_time;
  };
  const Row rows[] = {
      {"en-US", ".", ",", "-", "M/d/yyyy", "h:mm:ss tt"},
      {"de-DE", ",", ".", "-", "dd.MM.yyyy", "HH:mm:ss"},
      {"fr-FR", ",", "\xE2\x80\xAF", "-", "dd/MM/yyyy", "HH:mm:ss"},
      {"sv-SE", ",", "\xC2\xA0", kMinus, "yyyy-MM-dd", "HH:mm:ss"},
      {"invariant", ".", ",", "-", "MM/dd/yyyy", "HH:mm:ss"},
      {"ru-RU", ",", "\xC2\xA0", "-", "dd.MM.yyyy", "HH:mm:ss"},
      {"ja-JP", ".", ",", "-", "yyyy/MM/dd", "H:mm:ss"},
      {"pt-BR", ",", ".", "-", "dd/MM/yyyy", "HH:mm:ss"},
      {"de-CH", ".", "\xE2\x80\x99", "-", "dd.MM.yyyy", "HH:mm:ss"},
      {"ko-KR", ".", ",", "-", "yyyy. M. d.", "tt h:mm:ss"},
      {"fr-CA", ",", "\xC2\xA0", "-", "yyyy-MM-dd", "HH' h 'mm' min 'ss' s'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CultureInfo& c = Culture(row.name);
    EXPECT_EQ(c.name(), row.name);
    EXPECT_EQ(c.decimal_separator(), row.decimal);
    EXPECT_EQ(c.group_separator(), row.group);
    EXPECT_EQ(c.positive_sign(), "+");
    EXPECT_EQ(c.negative_sign(), row.negative);
    EXPECT_EQ(c.short_date_pattern(), row.short_date);
    EXPECT_EQ(c.long_time_pattern(), row.long_time);
  }
  EXPECT_EQ(Culture("sv-SE").am_designator(), "fm");
  EXPECT_EQ(Culture("sv-SE").pm_designator(), "em");
  EXPECT_EQ(Culture("ja-JP").pm_designator(), "\xE5\x8D\x88\xE5\xBE\x8C");  // 午後
}

TEST(CultureInfoTest, FindReadsLocaleNamesAndRejectsUnknownOnes) {
  EXPECT_EQ(CultureInfo::Find("DE-de"), &Culture("de-DE"));
  EXPECT_EQ(CultureInfo::Find("de_DE"), &Culture("de-DE"));
  EXPECT_EQ(CultureInfo::Find("Invariant"), &CultureInfo::Invariant());
  EXPECT_EQ(Culture("de").name(), "de-DE");  // a language alone takes its likely region
  EXPECT_EQ(Culture("zh-Hant-TW").name(), "zh-Hant-TW");
  EXPECT_EQ(Culture("zh_TW").name(), "zh-TW");
  for (const char* unknown : {"xx-XX", "xx", "", "C", "POSIX", "und", "-", "de--DE", "1234"}) {
    EXPECT_EQ(CultureInfo::Find(unknown), nullptr) << unknown;
  }
}

TEST(CultureInfoTest, FormatFixedTable) {
  struct Row {
    const char* culture;
    float value;
    int decimals;
    // Owns its text because the sv-SE row is joined at run time from kMinus and the digits; a
    // const char* into that temporary would dangle.
    std::string expected;
  };
  const Row rows[] = {
      {"en-US", 1.0f, 2, "1.00"},
      {"en-US", 1.5f, 2, "1.50"},
      {"en-US", 0.0f, 2, "0.00"},
      {"en-US", 0.75f, 2, "0.75"},
      {"en-US", 20.0f, 2, "20.00"},
      {"en-US", 0.004f, 2, "0.00"},
      // Taken at float precision first: 0.005f is 0.00499999988..., 1.005f is 1.00499999...
      {"en-US", 0.005f, 2, "0.01"},
      {"en-US", 1.005f, 2, "1.01"},
      // Exact halves round away from zero.
      {"en-US", 0.125f, 2, "0.13"},
      {"en-US", 2.5f, 0, "3"},
      {"en-US", -2.5f, 0, "-3"},
      {"en-US", 0.4f, 0, "0"},
      // A carry that adds a digit.
      {"en-US", 99.995f, 2, "100.00"},
      {"en-US", 9.9999f, 2, "10.00"},
      // No group separators; large values keep every integer digit.
      {"en-US", 1234567.0f, 2, "1234567.00"},
      {"en-US", 1e10f, 2, "10000000000.00"},
      {"en-US", 1e-30f, 2, "0.00"},
      {"en-US", -1.5f, 2, "-1.50"},
      {"en-US", -0.001f, 2, "0.00"},  // rounds to zero: no sign
      {"en-US", -0.0f, 2, "0.00"},
      {"en-US", 3.14159f, 4, "3.1416"},
      {"en-US", 3.0f, 0, "3"},
      {"en-US", std::numeric_limits<float>::quiet_NaN(), 2, "NaN"},
      {"en-US", std::numeric_limits<float>::infinity(), 2, "Infinity"},
      {"en-US", -std::numeric_limits<float>::infinity(), 2, "-Infinity"},
      {"de-DE", 1.5f, 2, "1,50"},
      {"de-DE", 1234.5f, 2, "1234,50"},
      {"de-DE", -0.75f, 2, "-0,75"},
      {"fr-FR", 0.0f, 2, "0,00"},
      {"sv-SE", -1.5f, 2, std::string(kMinus) + "1,50"},
      {"invariant", 20.0f, 2, "20.00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("{} {} {}", row.culture, row.value, row.decimals));
    EXPECT_EQ(Culture(row.culture).FormatFixed(row.value, row.decimals), row.expected);
  }
}

// The two lines the start-up writes in the device's culture: the download line's three
// figures, computed in 32-bit floats from the loading screen's example (20 MiB in total, 0.075
// done 2 s after the first report), and the server-time line in the morning and the evening.
TEST(CultureInfoTest, DownloadAndServerTimeLinesAcrossCultures) {
  const float total = 20971520.0f;
  const float fraction = 0.075f;
  const float speed = (fraction - 0.0f) * total / 2.0f / 1024.0f;
  auto download_line = [&](const CultureInfo& c) {
    return c.FormatFixed(fraction * total / 1024.0f / 1024.0f, 2) + "M/" +
           c.FormatFixed(total / 1024.0f / 1024.0f, 2) + "M (" + c.FormatFixed(speed / 1024.0f, 2) +
           "M/s)";
  };
  const auto morning = Utc(2026, 3, 5, 9, 7, 5);
  const auto evening = Utc(2026, 12, 30, 21, 56, 34);
  struct Row {
    const char* culture;
    const char* download;
    const char* morning;
    const char* evening;
  };
  const Row rows[] = {
      {"en-US", "1.50M/20.00M (0.75M/s)", "3/5/2026 9:07:05 AM", "12/30/2026 9:56:34 PM"},
      {"de-DE", "1,50M/20,00M (0,75M/s)", "05.03.2026 09:07:05", "30.12.2026 21:56:34"},
      {"fr-FR", "1,50M/20,00M (0,75M/s)", "05/03/2026 09:07:05", "30/12/2026 21:56:34"},
      {"sv-SE", "1,50M/20,00M (0,75M/s)", "2026-03-05 09:07:05", "2026-12-30 21:56:34"},
      {"ru-RU", "1,50M/20,00M (0,75M/s)", "05.03.2026 09:07:05", "30.12.2026 21:56:34"},
      {"ja-JP", "1.50M/20.00M (0.75M/s)", "2026/03/05 9:07:05", "2026/12/30 21:56:34"},
      {"pt-BR", "1,50M/20,00M (0,75M/s)", "05/03/2026 09:07:05", "30/12/2026 21:56:34"},
      {"de-CH", "1.50M/20.00M (0.75M/s)", "05.03.2026 09:07:05", "30.12.2026 21:56:34"},
      {"es-ES", "1,50M/20,00M (0,75M/s)", "5/3/2026 9:07:05", "30/12/2026 21:56:34"},
      {"ko-KR", "1.50M/20.00M (0.75M/s)", "2026. 3. 5. \xEC\x98\xA4\xEC\xA0\x84 9:07:05",
       "2026. 12. 30. \xEC\x98\xA4\xED\x9B\x84 9:56:34"},  // 오전, 오후
      {"fr-CA", "1,50M/20,00M (0,75M/s)", "2026-03-05 09 h 07 min 05 s",
       "2026-12-30 21 h 56 min 34 s"},
      {"invariant", "1.50M/20.00M (0.75M/s)", "03/05/2026 09:07:05", "12/30/2026 21:56:34"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.culture);
    const CultureInfo& c = Culture(row.culture);
    EXPECT_EQ(download_line(c), row.download);
    EXPECT_EQ(c.FormatGeneralDateTime(morning), row.morning);
    EXPECT_EQ(c.FormatGeneralDateTime(evening), row.evening);
  }
  // ASCII digits and a plain space before the day period wherever ICU writes otherwise.
  for (const char* name : {"ar-EG", "fa-IR", "hi-IN", "th-TH", "zh-Hant-TW", "bn-BD", "en-IN"}) {
    SCOPED_TRACE(name);
    const CultureInfo& c = Culture(name);
    const std::string line = download_line(c) + " " + c.FormatGeneralDateTime(evening);
    EXPECT_NE(line.find("1"), std::string::npos);
    EXPECT_NE(line.find("20"), std::string::npos);
    EXPECT_NE(line.find("2026"), std::string::npos);
    EXPECT_EQ(line.find("\xE2\x80\xAF"), std::string::npos);  // U+202F
  }
}

TEST(CultureInfoTest, TryParseInt32Table) {
  struct Row {
    const char* culture;
    // A std::string, so that the row with an embedded zero byte keeps all three characters; a
    // conversion from a plain literal would stop at the zero.
    std::string text;
    std::optional<std::int32_t> expected;
  };
  // Stands for rejected text. An optional keeps that apart from a parsed zero, which "-0" yields.
  const std::optional<std::int32_t> kNone;
  // The sign has to count in the range check: 2147483648 is too large on its own but valid after a
  // minus. Length alone proves nothing, as a long run of leading zeros still gives 42. Two
  // literals are split on purpose: a hex escape would swallow the "17" after the no-break space,
  // and "\02" would be read as a single octal escape.
  const Row rows[] = {
      // The title-data mirror's table.
      {"en-US", " 42 ", 42},
      {"en-US", "+7", 7},
      {"en-US", "-3", -3},
      {"en-US", "3.0", kNone},
      {"en-US", "1,000", kNone},
      {"en-US", "2147483648", kNone},
      {"en-US", "letters", kNone},
      {"en-US", "", kNone},
      // The resource version file's cases.
      {"en-US", "42", 42},
      {"en-US", " 42\n", 42},
      {"en-US", "4.2", kNone},
      {"en-US", "42abc", kNone},
      {"en-US", "0x2A", kNone},
      // Range limits.
      {"en-US", "2147483647", 2147483647},
      {"en-US", "-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"en-US", "-2147483649", kNone},
      {"en-US", "99999999999999999999", kNone},
      {"en-US", "00000000000000000042", 42},
      {"en-US", "-0", 0},
      // White space is space and tab through carriage return only, on both sides.
      {"en-US", " \t\n\v\f\r17\r\n\t ", 17},
      {"en-US",
       "\xC2\xA0"
       "17",
       kNone},  // no-break space
      {"en-US", "   ", kNone},
      // One leading sign, right before the digits.
      {"en-US", "+", kNone},
      {"en-US", "-", kNone},
      {"en-US", "- 5", kNone},
      {"en-US", "+-5", kNone},
      {"en-US", "--5", kNone},
      {"en-US", "5-", kNone},
      {"en-US", "(5)", kNone},
      {"en-US", "1e3", kNone},
      {"en-US", "1 000", kNone},
      {"en-US", "\xEF\xBC\x94\xEF\xBC\x92", kNone},  // full-width digits
      {"en-US",
       std::string("4\0"
                   "2",
                   3),
       kNone},
      // The culture's own signs: sv-SE writes minus as U+2212.
      {"sv-SE", std::string(kMinus) + "7", -7},
      {"sv-SE", std::string(" ") + kMinus + "2147483648 ",
       std::numeric_limits<std::int32_t>::min()},
      {"sv-SE", "-7", kNone},
      {"sv-SE", "+8", 8},
      {"en-US", std::string(kMinus) + "7", kNone},
      {"de-DE", "1.000", kNone},
      {"de-DE", "-12", -12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("{} \"{}\"", row.culture, row.text));
    EXPECT_EQ(Culture(row.culture).TryParseInt32(row.text), row.expected);
  }
}

TEST(CultureInfoTest, GeneralDateTimeIsShortDateSpaceLongTime) {
  struct Row {
    const char* culture;
    std::chrono::system_clock::time_point time;
    const char* expected;
  };
  // The en-US rows cover both ends of the 12-hour clock: hour 0 prints as 12 AM, hour 12 as 12 PM
  // and hour 14 as 2 PM. Month, day and hour stay unpadded there, while the other cultures pad
  // them to two digits.
  const Row rows[] = {
      {"en-US", Utc(2026, 3, 5, 14, 7, 9), "3/5/2026 2:07:09 PM"},
      {"en-US", Utc(2026, 12, 31, 0, 0, 0), "12/31/2026 12:00:00 AM"},
      {"en-US", Utc(2026, 1, 1, 12, 30, 5), "1/1/2026 12:30:05 PM"},
      {"en-US", Utc(2026, 3, 5, 9, 7, 9, 999), "3/5/2026 9:07:09 AM"},  // no rounding up
      {"de-DE", Utc(2026, 3, 5, 14, 7, 9), "05.03.2026 14:07:09"},
      {"fr-FR", Utc(2026, 3, 5, 14, 7, 9), "05/03/2026 14:07:09"},
      {"invariant", Utc(2026, 3, 5, 4, 7, 9), "03/05/2026 04:07:09"},
      {"sv-SE", Utc(2024, 2, 29, 23, 59, 59), "2024-02-29 23:59:59"},
      {"en-US", Utc(1970, 1, 1, 0, 0, 0), "1/1/1970 12:00:00 AM"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(Culture(row.culture).FormatGeneralDateTime(row.time), row.expected);
  }
}

TEST(CultureInfoTest, FormatDateTimePatternLetters) {
  const auto time = Utc(2009, 6, 8, 13, 4, 5);
  const CultureInfo& c = Culture("en-US");
  struct Row {
    const char* pattern;
    const char* expected;
  };
  const Row rows[] = {
      {"d dd M MM", "8 08 6 06"},
      {"yy yyyy", "09 2009"},
      {"h hh H HH", "1 01 13 13"},
      {"m mm s ss", "4 04 5 05"},
      {"t tt", "P PM"},
      {"'d' \"H\" H", "d H 13"},
      {"HH:mm:ss.", "13:04:05."},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    EXPECT_EQ(c.FormatDateTime(time, row.pattern), row.expected);
  }
  EXPECT_EQ(Culture("sv-SE").FormatDateTime(time, "tt"), "em");
  // One letter is the designator's first character, also when it takes several bytes.
  EXPECT_EQ(Culture("ja-JP").FormatDateTime(time, "t tt"),
            "\xE5\x8D\x88 \xE5\x8D\x88\xE5\xBE\x8C");  // 午 午後
}

TEST(CultureInfoTest, CultureFromEnvironmentValues) {
  struct Row {
    const char* brenvik_culture;
    const char* lc_all;
    const char* lang;
    const char* expected;
  };
  const Row rows[] = {
      {"sv-SE", "de_DE.UTF-8", "fr_FR.UTF-8", "sv-SE"},
      {"xx-XX", "", "de_DE.UTF-8", "de-DE"},  // an unknown name is passed over
      {"de_CH", "", "fr_FR.UTF-8", "de-CH"},  // the POSIX form is read as well
      {"", "fr_FR.UTF-8", "de_DE.UTF-8", "fr-FR"},
      {"", "C.UTF-8", "de_DE.UTF-8", "en-US"},  // a set LC_ALL wins, even as "C"
      {"", "", "de_AT.UTF-8", "de-AT"},
      {"", "", "de.UTF-8", "de-DE"},  // a language alone takes its likely region
      {"", "", "sv_SE@euro", "sv-SE"},
      {"", "", "pt_BR.ISO-8859-1", "pt-BR"},
      {"", "", "ja_JP.UTF-8", "ja-JP"},
      {"", "", "POSIX", "en-US"},
      {"", "", "C", "en-US"},
      {"", "", "", "en-US"},
      {"", "", "xx_XX.UTF-8", "invariant"},  // a locale ICU has no data for
      {"", "zz_ZZ", "de_DE.UTF-8", "invariant"},
      {"", "", "not a locale!", "invariant"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("{}|{}|{}", row.brenvik_culture, row.lc_all, row.lang));
    EXPECT_EQ(CultureInfo::FromEnvironmentValues(row.brenvik_culture, row.lc_all, row.lang).name(),
              row.expected);
  }
}

TEST(CultureInfoTest, CurrentFollowsTheAppEnvironment) {
  std::string root = (std::filesystem::temp_directory_path() / "culture-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs the string's writable buffer, and root
  // holds the real path afterwards. ASSERT ends the test here on failure, before the environment
  // is changed or remove_all is given a path that was never created.
  ASSERT_NE(::mkdtemp(root.data()), nullptr);
  const char* saved = std::getenv("BRENVIK_CULTURE");
  // Copied before setenv, which may invalidate the pointer getenv returned. After that, saved
  // serves only as a null check.
  std::string saved_value = saved ? saved : "";
  ::setenv("BRENVIK_CULTURE", "fr-FR", 1);
  EXPECT_EQ(CultureInfo::Current().name(), "fr-FR");  // no environment: the process setting

  {
    AppEnvironmentOptions options;
    options.app_folder = root + "/app";
    options.data_folder = root + "/data";
    options.culture = "de-DE";
    // The enclosing block ends this environment before the next one is built, and the next starts
    // from fresh options because these have been moved from.
    AppEnvironment environment(std::move(options));
    EXPECT_EQ(CultureInfo::Current().name(), "de-DE");
    // Changing the live environment takes effect at once and overrides the culture given in its
    // options.
    environment.set_culture(Culture("sv-SE"));
    EXPECT_EQ(CultureInfo::Current().name(), "sv-SE");
  }
  {
    AppEnvironmentOptions options;
    options.app_folder = root + "/app";
    options.data_folder = root + "/data";
    AppEnvironment environment(std::move(options));
    EXPECT_EQ(CultureInfo::Current().name(), "fr-FR");  // no setting: the process default
  }
  // Runs after both environments are gone, as their app and data folders lie under root.
  std::filesystem::remove_all(root);
  // An unset variable must be removed again, not set to "", which would leave it defined.
  if (saved) {
    ::setenv("BRENVIK_CULTURE", saved_value.c_str(), 1);
  } else {
    ::unsetenv("BRENVIK_CULTURE");
  }
}

}  // namespace
}  // namespace brenvik::engine
