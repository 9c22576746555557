// Copyright 2026 The Brenvik Authors.
#include "platform/engine/application.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/engine/build_settings.h"
#include "platform/engine/file_system.h"
#include "platform/engine/log.h"
#include "support/temp_dir.h"

namespace brenvik::engine {
namespace {

namespace fs = std::filesystem;

using brenvik::test_support::TempDir;

// Sets or clears an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, because the pointer from getenv may no longer be
    // valid after setenv or unsetenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that was not set before is removed again rather than set to an empty string, which
  // a program can tell apart.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Upper-case digits fail, and the length test rejects an empty string, for which the character
// search alone would find nothing wrong.
bool IsLowerHex32(const std::string& id) {
  return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Waits for `condition`, giving up after a generous bound; for work of another process.
template <typename Condition>
bool WaitFor(Condition condition) {
  // The steady clock is not moved by changes to the system time, so the 20 seconds stay 20
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The condition is tested before the deadline, so one that already holds returns without
  // sleeping.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Gives each test its own app and data folders inside a temporary folder. Only the app folder is
// created here; the data folder is left for the environment to make. Tests adjust a copy of
// Options() and then construct an AppEnvironment, which the static facades read from.
class AppEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Build settings are shared by the whole process, so they are cleared before and after each
    // test to keep values from leaking into the next one.
    BuildSettings::Clear();
    file::CreateDirectories(app_folder_);
  }
  void TearDown() override { BuildSettings::Clear(); }

  // External opening is off here, so a test that calls OpenURL starts no program. The device
  // identifier and the reachability keep their defaults unless a test sets them.
  AppEnvironmentOptions Options() const {
    AppEnvironmentOptions options;
    options.app_folder = app_folder_;
    options.data_folder = data_folder_;
    options.culture = "en-US";
    options.open_urls_externally = false;
    return options;
  }
  // Must be called before the environment is constructed, since the settings are loaded then.
  void WriteSettings(std::string_view text) const {
    file::WriteAllText(file::Join(app_folder_, "settings.json"), text);
  }

  // Declared before the two paths because their initializers use it; members are initialized in
  // order of declaration.
  TempDir dir_;
  std::string app_folder_ = dir_ / "app";
  std::string data_folder_ = dir_ / "data";
};

TEST_F(AppEnvironmentTest, SettingsGiveTheVersionAndTheBuildSettings) {
  WriteSettings(R"({"app": {"productName": "Brenvik", "version": "1.0.7"},
                    "build": {"PlayFab.TitleId": "B7E11"}})");
  AppEnvironment environment(Options());
  EXPECT_EQ(AppEnvironment::Current(), &environment);
  EXPECT_EQ(Application::version(), "1.0.7");
  EXPECT_EQ(BuildSettings::Get("PlayFab.TitleId"), "B7E11");
}

TEST_F(AppEnvironmentTest, WithoutSettingsTheVersionIsEmptyAndBuildSettingsStay) {
  // Set before construction, to show that an environment without a settings file leaves existing
  // values alone instead of clearing them.
  BuildSettings::Set("kept", "yes");
  AppEnvironment environment(Options());
  EXPECT_EQ(Application::version(), "");
  EXPECT_EQ(BuildSettings::Get("kept"), "yes");
}

TEST_F(AppEnvironmentTest, BadSettingsAreAClearError) {
  // The first text does not parse. The others are valid JSON of the wrong shape: a list at the
  // top, a string or list where an object belongs, and numbers where strings belong.
  const char* bad[] = {
      "not json",
      "[1]",
      R"({"app": "1.0"})",
      R"({"app": {"version": 107}})",
      R"({"build": {"PlayFab.TitleId": 5}})",
      R"({"build": []})",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    WriteSettings(text);
    try {
      AppEnvironment environment(Options());
      ADD_FAILURE() << "no error";
    } catch (const AppEnvironmentError& e) {
      // The message has to name the file, so that whoever reads it knows what to correct.
      EXPECT_NE(std::string(e.what()).find("settings.json"), std::string::npos) << e.what();
    }
    EXPECT_EQ(AppEnvironment::Current(), nullptr);  // a failed construction is not current
  }
}

TEST_F(AppEnvironmentTest, BadOptionsAreAClearError) {
  // The options are taken by value, so moving them into the constructor leaves the caller's
  // variable usable. Each case below starts again from good options and spoils one field.
  auto expect_error = [&](AppEnvironmentOptions options, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_THROW(AppEnvironment environment(std::move(options)), AppEnvironmentError);
    EXPECT_EQ(AppEnvironment::Current(), nullptr);
  };
  AppEnvironmentOptions options = Options();
  options.app_folder.clear();
  expect_error(options, "no app folder");
  options = Options();
  options.data_folder.clear();
  expect_error(options, "no data folder");
  options = Options();
  options.culture = "xx-XX";
  expect_error(options, "unknown culture");
  options = Options();
  // An override that is present but empty is an error; it does not fall back to the generated
  // identifier.
  options.device_id = "";
  expect_error(options, "empty device id");
  options = Options();
  // A regular file stands where a parent folder would be needed, so the data folder cannot be
  // created.
  file::WriteAllText(dir_ / "a-file", "x");
  options.data_folder = dir_ / "a-file/data";
  expect_error(options, "data folder under a file");
}

TEST_F(AppEnvironmentTest, OnlyOneEnvironmentAtATime) {
  WriteSettings(R"({"app": {"version": "1.0.0"}, "build": {"who": "first"}})");
  AppEnvironment first(Options());
  // The second environment gets a valid app folder with settings of its own, so the only reason to
  // refuse it is that the first is still alive.
  const std::string other_app = dir_ / "other-app";
  file::CreateDirectories(other_app);
  file::WriteAllText(file::Join(other_app, "settings.json"), R"({"build": {"who": "second"}})");
  AppEnvironmentOptions options = Options();
  options.app_folder = other_app;
  EXPECT_THROW(AppEnvironment second(std::move(options)), AppEnvironmentError);
  EXPECT_EQ(AppEnvironment::Current(), &first);
  EXPECT_EQ(BuildSettings::Get("who"), "first");  // the refused one loaded nothing
}

TEST_F(AppEnvironmentTest, FacadesNeedAnEnvironment) {
  // The facades hold no state that outlives an environment, so this precondition makes sure no
  // earlier test left one current.
  ASSERT_EQ(AppEnvironment::Current(), nullptr);
  EXPECT_THROW(Application::version(), std::logic_error);
  EXPECT_THROW(Application::persistentDataPath(), std::logic_error);
  EXPECT_THROW(Application::OpenURL("https://example.com/"), std::logic_error);
  EXPECT_THROW(SystemInfo::deviceUniqueIdentifier(), std::logic_error);
  EXPECT_THROW(Resources::LoadText("x"), std::logic_error);
}

TEST_F(AppEnvironmentTest, FoldersAndReachability) {
  AppEnvironmentOptions options = Options();
  options.reachability = NetworkReachability::ReachableViaCarrierDataNetwork;
  AppEnvironment environment(std::move(options));
  EXPECT_TRUE(file::DirectoryExists(data_folder_));
  EXPECT_EQ(Application::persistentDataPath(), data_folder_);
  // The folder is deleted while the environment is alive, to show that asking for the path makes
  // it again, not just the constructor.
  fs::remove_all(data_folder_);
  EXPECT_EQ(Application::persistentDataPath(), data_folder_);
  EXPECT_TRUE(file::DirectoryExists(data_folder_));  // created again when missing
  EXPECT_EQ(Application::streamingAssetsPath(), app_folder_ + "/StreamingAssets");

  EXPECT_EQ(Application::internetReachability(),
            NetworkReachability::ReachableViaCarrierDataNetwork);
  // The facade reads the current value on each call, so a change made on the environment shows at
  // once.
  environment.set_reachability(NetworkReachability::NotReachable);
  EXPECT_EQ(Application::internetReachability(), NetworkReachability::NotReachable);
}

TEST_F(AppEnvironmentTest, ReachabilityDefaultsToLocalNetwork) {
  AppEnvironment environment(Options());
  EXPECT_EQ(Application::internetReachability(), NetworkReachability::ReachableViaLocalAreaNetwork);
}

TEST_F(AppEnvironmentTest, TextResourcesLoadOnlyBySafeNames) {
  file::CreateDirectories(app_folder_ + "/Resources/sub");
  file::WriteAllText(app_folder_ + "/Resources/catalog_Kestrel_json.txt", "{\"catalog\": 1}");
  file::WriteAllText(app_folder_ + "/Resources/empty.txt", "");
  file::WriteAllText(app_folder_ + "/Resources/sub/inner.txt", "inner");
  // This file really exists at the place "../secret" would lead to, so the name has to be refused;
  // a lookup that merely joined the paths would find it. The same holds for "sub/inner" above.
  file::WriteAllText(app_folder_ + "/secret.txt", "outside the resources");
  AppEnvironment environment(Options());

  EXPECT_EQ(Resources::LoadText("catalog_Kestrel_json"), "{\"catalog\": 1}");
  // An empty resource gives an empty string, which callers can tell from the nullopt of a missing
  // one.
  EXPECT_EQ(Resources::LoadText("empty"), "");
  EXPECT_EQ(Resources::LoadText("catalog_Kestrel_hash"), std::nullopt);  // missing
  // The explicit length 7 keeps the NUL and the "x" after it. Without it the string would end at
  // "empty", which is a good name and would load.
  const std::string unsafe[] = {
      "../secret", "..",         ".",           "",
      "sub/inner", "sub\\inner", "/etc/passwd", std::string("empty\0x", 7)};
  for (const std::string& name : unsafe) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Resources::LoadText(name), std::nullopt);
  }
}

TEST_F(AppEnvironmentTest, DeviceIdIsGeneratedOnceAndKept) {
  // Declared outside the blocks so it can be compared across launches. Each block ends its
  // environment before the next begins, as only one may exist at a time.
  std::string id;
  {
    AppEnvironment environment(Options());
    id = SystemInfo::deviceUniqueIdentifier();
    EXPECT_TRUE(IsLowerHex32(id)) << id;
    EXPECT_EQ(SystemInfo::deviceUniqueIdentifier(), id);
  }
  // The file holds the 32 digits and a line feed, so it is 33 bytes long.
  EXPECT_EQ(file::RequireAllText(data_folder_ + "/device_id"), id + "\n");
  {
    AppEnvironment environment(Options());
    EXPECT_EQ(SystemInfo::deviceUniqueIdentifier(), id);  // stable across launches
  }
  // Another device (data folder) gets another identifier.
  AppEnvironmentOptions other = Options();
  other.data_folder = dir_ / "other-data";
  AppEnvironment environment(std::move(other));
  const std::string other_id = SystemInfo::deviceUniqueIdentifier();
  EXPECT_TRUE(IsLowerHex32(other_id));
  EXPECT_NE(other_id, id);
}

TEST_F(AppEnvironmentTest, DeviceIdFileWithOtherContentIsReplaced) {
  // Besides the empty and short texts, the list has the right length in upper case, one digit too
  // many (33), and a text that is no identifier at all.
  const std::string bad[] = {"", "short", "0123456789ABCDEF0123456789ABCDEF",
                             "0123456789abcdef0123456789abcdef0", "../../etc/passwd"};
  for (const std::string& content : bad) {
    SCOPED_TRACE(content);
    file::CreateDirectories(data_folder_);
    file::WriteAllText(data_folder_ + "/device_id", content);
    // Constructed inside the loop, so each round starts with a fresh environment that has not yet
    // seen an identifier and must deal with the file just written.
    AppEnvironment environment(Options());
    const std::string id = SystemInfo::deviceUniqueIdentifier();
    EXPECT_TRUE(IsLowerHex32(id)) << id;
    EXPECT_EQ(file::RequireAllText(data_folder_ + "/device_id"), id + "\n");
  }
  // A kept identifier with white space around it is read as itself.
  file::WriteAllText(data_folder_ + "/device_id", "  0123456789abcdef0123456789abcdef\r\n");
  AppEnvironment environment(Options());
  EXPECT_EQ(SystemInfo::deviceUniqueIdentifier(), "0123456789abcdef0123456789abcdef");
}

TEST_F(AppEnvironmentTest, DeviceIdOverrideWinsAndWritesNothing) {
  AppEnvironmentOptions options = Options();
  options.device_id = "test-device-7";
  AppEnvironment environment(std::move(options));
  EXPECT_EQ(SystemInfo::deviceUniqueIdentifier(), "test-device-7");
  // Checked after the identifier was asked for, since that is the call that would otherwise create
  // the file.
  EXPECT_FALSE(file::Exists(data_folder_ + "/device_id"));
}

TEST_F(AppEnvironmentTest, DeviceIdThatCannotBeStoredLastsForTheRun) {
  // With a folder in its place the file can be neither read nor written, so the generated
  // identifier can live only in memory.
  file::CreateDirectories(data_folder_ + "/device_id");  // a folder where the file should be
  AppEnvironment environment(Options());
  ScopedLogCapture log;
  const std::string id = SystemInfo::deviceUniqueIdentifier();
  EXPECT_TRUE(IsLowerHex32(id));
  EXPECT_EQ(SystemInfo::deviceUniqueIdentifier(), id);
  // Two calls give one warning and the same identifier, so the second call uses the value in
  // memory and does not try to store it again.
  ASSERT_EQ(log->Texts(LogLevel::kWarning).size(), 1u);
  EXPECT_EQ(log->Texts(LogLevel::kWarning)[0].find(id), std::string::npos);  // never logged
}

TEST_F(AppEnvironmentTest, OpenUrlIsRecordedAndLoggedWhenOpeningIsOff) {
  AppEnvironment environment(Options());
  ScopedLogCapture log;
  Application::OpenURL("https://play.google.com/store/apps/details?id=com.brenvik.kestrel");
  Application::OpenURL("");
  // The record keeps every link in call order, including the empty one that was refused, so it
  // shows what was asked for and not what was opened.
  EXPECT_EQ(Application::OpenedUrlsForTesting(),
            (std::vector<std::string>{
                "https://play.google.com/store/apps/details?id=com.brenvik.kestrel", ""}));
  EXPECT_TRUE(log->Contains(LogLevel::kInfo,
                            "OpenURL (external opening is off): "
                            "https://play.google.com/store/apps/details?id=com.brenvik.kestrel"));
  EXPECT_TRUE(log->Contains(LogLevel::kWarning,
                            "OpenURL: not opening \"\": only http and https links are opened"));
}

// Replaces the desktop opener with a small script that writes its arguments to a file. The tests
// can then see exactly what a started process received. The script runs as a separate process, so
// they wait for its closing "end" line before comparing.
class OpenerTest : public AppEnvironmentTest {
 protected:
  void SetUp() override {
    // The base version must be called explicitly, because overriding SetUp would otherwise skip
    // clearing the settings and creating the app folder.
    AppEnvironmentTest::SetUp();
    opener_ = dir_ / "fake-opener";
    out_ = dir_ / "opened.txt";
    // The fake opener appends its arguments, one per line, each framed by <>.
    file::WriteAllText(opener_, "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>\\n' \"$a\" >> '" +
                                    out_ + "'; done\nprintf 'end\\n' >> '" + out_ + "'\n");
    ::chmod(opener_.c_str(), 0755);
  }
  AppEnvironmentOptions OpenerOptions() const {
    AppEnvironmentOptions options = Options();
    options.open_urls_externally = true;
    options.url_opener = opener_;
    return options;
  }
  // A file that does not exist yet reads as empty, so polling may start before the opener has
  // written anything.
  std::string Opened() const { return file::ReadAllText(out_).value_or(""); }

  std::string opener_;
  std::string out_;
};

TEST_F(OpenerTest, LinkIsPassedAsOneArgumentWithoutAShell) {
  // Three parts of the link would create this file if a shell evaluated them: the $( ) form, the
  // backquotes and the command after the semicolon. The blanks and quotes would also split or
  // change the argument.
  const std::string marker = dir_ / "shell-ran";
  const std::string url = "https://example.com/a b?q=$(touch " + marker + ")&r=`touch " + marker +
                          "`;touch " + marker + "|x'\"*";
  AppEnvironment environment(OpenerOptions());
  ScopedLogCapture log;
  Application::OpenURL(url);
  // "end" is written last, so once it is there the arguments are complete.
  ASSERT_TRUE(WaitFor([&] { return Opened().find("end\n") != std::string::npos; }));
  EXPECT_EQ(Opened(), "<" + url + ">\nend\n");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(Application::OpenedUrlsForTesting(), std::vector<std::string>{url});
  EXPECT_TRUE(log->Contains(LogLevel::kInfo, "OpenURL: " + url));
}

TEST_F(OpenerTest, OnlyWebLinksReachTheOpener) {
  AppEnvironment environment(OpenerOptions());
  ScopedLogCapture log;
  // The list covers other schemes, texts an opener could take for an option, control characters (a
  // line feed and 0x7F), a scheme with nothing after it, and a leading blank.
  const std::string refused[] = {"file:///etc/passwd", "-h",
                                 "--help https://x/",  "javascript:alert(1)",
                                 "https://x/\n-h",     "ftp://example.com/",
                                 "https://x/\x7f",     "http:",
                                 " https://x/"};
  for (const std::string& url : refused) Application::OpenURL(url);
  // Schemes match in either case, and the link is handed over as written, without being turned to
  // lower case. It comes after the refused ones, so the output must hold this single record.
  Application::OpenURL("HTTP://EXAMPLE.COM/ok");
  ASSERT_TRUE(WaitFor([&] { return Opened().find("end\n") != std::string::npos; }));
  EXPECT_EQ(Opened(), "<HTTP://EXAMPLE.COM/ok>\nend\n");
  EXPECT_EQ(log->Texts(LogLevel::kWarning).size(), std::size(refused));
  // Nine refused links and one accepted give ten entries.
  EXPECT_EQ(Application::OpenedUrlsForTesting().size(), std::size(refused) + 1);
}

TEST_F(OpenerTest, MissingOpenerOnlyLogs) {
  AppEnvironmentOptions options = OpenerOptions();
  // A missing opener causes no exception and no warning: the link is logged as information and
  // still recorded.
  options.url_opener = dir_ / "no-such-opener";
  AppEnvironment environment(std::move(options));
  ScopedLogCapture log;
  Application::OpenURL("https://example.com/");
  EXPECT_TRUE(log->Contains(LogLevel::kInfo, "OpenURL (no desktop opener): https://example.com/"));
  EXPECT_EQ(Application::OpenedUrlsForTesting().size(), 1u);
}

TEST_F(OpenerTest, DesktopOpenerNeedsADesktopSession) {
  // Both variables are cleared, since either one would indicate a desktop session. They are
  // restored when the test ends.
  ScopedEnv display("DISPLAY", nullptr);
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  AppEnvironmentOptions options = OpenerOptions();
  options.url_opener.clear();  // the desktop opener
  AppEnvironment environment(std::move(options));
  ScopedLogCapture log;
  Application::OpenURL("https://example.com/");
  EXPECT_TRUE(log->Contains(LogLevel::kInfo, "OpenURL (no desktop opener): https://example.com/"));
}

TEST_F(OpenerTest, OpenerFoundOnThePath) {
  // The search path holds only the temporary folder, so the bare name can resolve to nothing but
  // the script. The script still runs because its first line names /bin/sh by absolute path.
  ScopedEnv path("PATH", (dir_ / "").c_str());
  AppEnvironmentOptions options = OpenerOptions();
  options.url_opener = "fake-opener";
  AppEnvironment environment(std::move(options));
  Application::OpenURL("https://example.com/path");
  ASSERT_TRUE(WaitFor([&] { return Opened().find("end\n") != std::string::npos; }));
  EXPECT_EQ(Opened(), "<https://example.com/path>\nend\n");
}

}  // namespace
}  // namespace brenvik::engine
