// Copyright 2026 The Brenvik Authors.
#include "platform/engine/preferences.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/engine/application.h"
#include "platform/engine/file_system.h"
#include "platform/engine/log.h"
#include "support/temp_dir.h"

namespace brenvik::engine {
namespace {

namespace fs = std::filesystem;

using brenvik::test_support::TempDir;

// Checks that a PreferencesStore keeps typed values in memory, writes them only on Save, and
// survives bad files, failed saves and a process killed while saving. Most tests change one store
// and then open a second on the same path, which shows what reached the disk rather than what the
// first still remembers. Log captures opened around a load or a save count the messages it
// produces. The last tests go through PlayerPrefs, which needs a live AppEnvironment and uses the
// file in its data folder.
class PreferencesStoreTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in declaration
  // order.
  std::string path_ = dir_ / "prefs.json";
};

TEST_F(PreferencesStoreTest, DefaultsAndKinds) {
  PreferencesStore store(path_);
  EXPECT_EQ(store.GetInt("missing"), 0);
  EXPECT_EQ(store.GetInt("missing", -5), -5);
  EXPECT_EQ(store.GetString("missing"), "");
  EXPECT_EQ(store.GetString("missing", "fallback"), "fallback");
  EXPECT_FALSE(store.HasKey("missing"));

  store.SetInt("n", 7);
  EXPECT_EQ(store.GetInt("n", -1), 7);
  EXPECT_EQ(store.GetString("n", "dflt"), "dflt");  // an integer read as text: the default
  EXPECT_TRUE(store.HasKey("n"));

  store.SetString("n", "seven");  // the last write decides the kind
  EXPECT_EQ(store.GetString("n"), "seven");
  EXPECT_EQ(store.GetInt("n", -1), -1);

  store.SetInt("n", 8);
  EXPECT_EQ(store.GetInt("n"), 8);
  EXPECT_EQ(store.GetString("n", "dflt"), "dflt");

  store.SetString("digits", "42");  // a text of digits stays a text
  EXPECT_EQ(store.GetInt("digits", -1), -1);

  store.SetString("empty", "");
  EXPECT_TRUE(store.HasKey("empty"));
  // A stored empty text is a value, not a missing key, so the default is not used.
  EXPECT_EQ(store.GetString("empty", "dflt"), "");

  store.DeleteKey("n");
  // Deleting a key that does not exist is harmless.
  store.DeleteKey("never-there");
  EXPECT_FALSE(store.HasKey("n"));
  EXPECT_EQ(store.GetInt("n", 3), 3);

  store.DeleteAll();
  EXPECT_FALSE(store.HasKey("digits"));
  EXPECT_FALSE(store.HasKey("empty"));
}

TEST_F(PreferencesStoreTest, SaveAndLoadRoundTrip) {
  {
    PreferencesStore store(path_);
    store.SetInt("network_is_first_open", 1);
    store.SetInt("min", std::numeric_limits<std::int32_t>::min());
    store.SetInt("max", std::numeric_limits<std::int32_t>::max());
    // A text that is itself JSON must come back as the same text, not as a nested object.
    store.SetString("update_check_data", R"({"UpdateData":{"AppStore":{"1.0":"force"}}})");
    store.SetString("chinese", "资源版本号");
    store.SetString("empty", "");
    store.SetString("digits", "42");
    store.SetString("key with \"quotes\"\n", "line\nbreak");
    EXPECT_TRUE(store.Save());
  }
  // Opened before the load, so that the final check on the log covers any complaint about the
  // file.
  ScopedLogCapture log;
  PreferencesStore reloaded(path_);
  EXPECT_EQ(reloaded.GetInt("network_is_first_open"), 1);
  EXPECT_EQ(reloaded.GetInt("min"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(reloaded.GetInt("max"), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(reloaded.GetString("update_check_data"),
            R"({"UpdateData":{"AppStore":{"1.0":"force"}}})");
  EXPECT_EQ(reloaded.GetString("chinese"), "资源版本号");
  EXPECT_TRUE(reloaded.HasKey("empty"));
  EXPECT_EQ(reloaded.GetString("empty", "x"), "");
  EXPECT_EQ(reloaded.GetInt("digits", -1), -1);  // kinds survive the file
  EXPECT_EQ(reloaded.GetString("digits"), "42");
  EXPECT_EQ(reloaded.GetString("key with \"quotes\"\n"), "line\nbreak");
  EXPECT_TRUE(log->Entries().empty());
}

TEST_F(PreferencesStoreTest, ValuesNotSavedAreNotInTheFile) {
  {
    PreferencesStore store(path_);
    store.SetInt("saved", 1);
    ASSERT_TRUE(store.Save());
    store.SetInt("unsaved", 2);
    // An unsaved deletion is lost just like an unsaved value: the reloaded store still has 1 for
    // this key.
    store.DeleteKey("saved");
  }  // dropped without Save, as a crash would
  PreferencesStore reloaded(path_);
  EXPECT_EQ(reloaded.GetInt("saved"), 1);
  EXPECT_FALSE(reloaded.HasKey("unsaved"));
}

// What the engine's save on quit relies on: every change counts until a save succeeds.
TEST_F(PreferencesStoreTest, UnsavedChangesLastUntilASaveSucceeds) {
  PreferencesStore store(path_);
  EXPECT_FALSE(store.HasUnsavedChanges());
  // The lambdas capture nothing, so they convert to plain function pointers.
  const struct {
    const char* name;
    void (*change)(PreferencesStore&);
  } changes[] = {
      {"SetInt", [](PreferencesStore& s) { s.SetInt("a", 1); }},
      {"SetString", [](PreferencesStore& s) { s.SetString("b", "x"); }},
      {"DeleteKey", [](PreferencesStore& s) { s.DeleteKey("a"); }},
      {"DeleteAll", [](PreferencesStore& s) { s.DeleteAll(); }},
  };
  for (const auto& row : changes) {
    SCOPED_TRACE(row.name);
    // DeleteKey and DeleteAll count as changes only if they remove something, so "a" must exist.
    // The DeleteKey row removes it, and this puts it back for the DeleteAll row. The save that
    // follows clears the change made here, leaving only the row's own.
    if (!store.HasKey("a")) store.SetInt("a", 0);
    ASSERT_TRUE(store.Save());
    EXPECT_FALSE(store.HasUnsavedChanges());
    row.change(store);
    EXPECT_TRUE(store.HasUnsavedChanges());
  }
  ASSERT_TRUE(store.Save());
  store.DeleteKey("missing");  // nothing removed, nothing changed
  store.DeleteAll();           // already empty
  EXPECT_FALSE(store.HasUnsavedChanges());

  // A folder at the store's path makes Save fail, since it cannot be replaced by a file.
  fs::create_directory(dir_ / "blocked");
  ScopedLogCapture log;
  PreferencesStore blocked(dir_ / "blocked");
  blocked.SetInt("a", 1);
  EXPECT_FALSE(blocked.Save());
  EXPECT_TRUE(blocked.HasUnsavedChanges());  // a failed save keeps them
}

TEST_F(PreferencesStoreTest, SaveAfterDeleteAllWritesAnEmptyObject) {
  PreferencesStore store(path_);
  store.SetInt("a", 1);
  ASSERT_TRUE(store.Save());
  store.DeleteAll();
  ASSERT_TRUE(store.Save());
  // The file must still exist and hold {}; leaving the old content would bring "a" back at the
  // next load.
  EXPECT_EQ(nlohmann::json::parse(file::RequireAllText(path_)), nlohmann::json::object());
}

TEST_F(PreferencesStoreTest, UnreadableOrCorruptFileGivesOneWarningAndEmptyPreferences) {
  struct Row {
    const char* name;
    std::string content;
  };
  // The array and number rows are valid JSON but not objects, which is refused as well. The binary
  // row passes its length because it begins with a null byte, where a plain C string would end and
  // repeat the empty row.
  const Row rows[] = {
      {"empty file", ""},
      {"not JSON", "this is not json"},
      {"truncated", R"({"a": 1, "b": "te)"},
      {"array", "[1, 2, 3]"},
      {"number", "42"},
      {"binary", std::string("\x00\xff\xfe{\x01", 5)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    file::WriteAllText(path_, row.content);
    ScopedLogCapture log;
    PreferencesStore store(path_);
    EXPECT_FALSE(store.HasKey("a"));
    ASSERT_EQ(log->Entries().size(), 1u);
    EXPECT_EQ(log->Entries()[0].level, LogLevel::kWarning);
    EXPECT_NE(log->Entries()[0].text.find(path_), std::string::npos);

    // The store goes on working and the next save replaces the bad file.
    store.SetInt("a", 5);
    ASSERT_TRUE(store.Save());
    // Opens the file anew, so the 5 is read from disk.
    EXPECT_EQ(PreferencesStore(path_).GetInt("a"), 5);
  }
}

TEST_F(PreferencesStoreTest, FolderInPlaceOfTheFileGivesOneWarning) {
  fs::create_directory(path_);
  ScopedLogCapture log;
  PreferencesStore store(path_);
  // A failed load is a warning, whereas the failed save below is an error.
  EXPECT_EQ(log->Texts(LogLevel::kWarning).size(), 1u);
  store.SetInt("a", 1);
  EXPECT_FALSE(store.Save());  // cannot replace a folder
  EXPECT_EQ(log->Texts(LogLevel::kError).size(), 1u);
  EXPECT_EQ(store.GetInt("a"), 1);  // kept in memory
}

TEST_F(PreferencesStoreTest, EntriesOfOtherKindsAreDroppedWithOneWarning) {
  // The numbers sit around the 32-bit limits: -2147483648 is kept and -2147483649, one lower, is
  // dropped. The "huge" value is the largest unsigned 64-bit number; narrowed before the range
  // check it would become -1 and pass. Of the 11 entries, 3 stay and 8 go.
  file::WriteAllText(path_, R"({"int": 3, "text": "x", "float": 1.5, "bool": true,
      "big": 99999999999, "huge": 18446744073709551615, "negative_big": -2147483649,
      "null": null, "object": {"a": 1}, "array": [1], "min": -2147483648})");
  ScopedLogCapture log;
  PreferencesStore store(path_);
  EXPECT_EQ(store.GetInt("int"), 3);
  EXPECT_EQ(store.GetString("text"), "x");
  EXPECT_EQ(store.GetInt("min"), std::numeric_limits<std::int32_t>::min());
  for (const char* key :
       {"float", "bool", "big", "huge", "negative_big", "null", "object", "array"}) {
    EXPECT_FALSE(store.HasKey(key)) << key;
  }
  // All eight dropped entries share one message.
  ASSERT_EQ(log->Entries().size(), 1u);
  EXPECT_EQ(log->Entries()[0].text,
            "Stored preferences " + path_ +
                ": dropped 8 entries that are neither a 32-bit integer nor a text");
}

TEST_F(PreferencesStoreTest, SaveIntoAMissingFolderFailsSoftly) {
  const std::string path = dir_ / "no-such-folder/prefs.json";
  PreferencesStore store(path);
  store.SetString("k", "v");
  // Opened after the store is constructed, so only messages from the save are counted.
  ScopedLogCapture log;
  EXPECT_FALSE(store.Save());
  ASSERT_EQ(log->Texts(LogLevel::kError).size(), 1u);
  // A result of 0 from rfind with position 0 means the message starts with this text; whatever
  // follows the path is left open.
  EXPECT_EQ(
      log->Texts(LogLevel::kError)[0].rfind("Stored preferences could not be saved to " + path, 0),
      0u);
  EXPECT_EQ(store.GetString("k"), "v");
}

TEST(PreferencesMemoryStoreTest, KeepsValuesInMemoryOnly) {
  PreferencesStore store;
  store.SetInt("a", 1);
  // Without a path there is nothing to write, and Save still reports success.
  EXPECT_TRUE(store.Save());
  EXPECT_EQ(store.GetInt("a"), 1);
  EXPECT_TRUE(store.path().empty());
}

// Whether process `pid` is inside a save of `path`: its temporary file sits beside the file, or
// the file itself is shorter than a whole save (a writer that writes in place).
bool SavingNow(const std::string& path, pid_t pid, std::uintmax_t whole_size) {
  const fs::path target(path);
  // The child may be replacing the file at this moment, so a failed size query is expected and
  // must not throw.
  std::error_code size_error;
  const std::uintmax_t size = fs::file_size(target, size_error);
  // A finished save holds the whole blob plus the JSON around it, so it can never be shorter than
  // the blob alone.
  if (!size_error && size < whole_size) return true;
  // The process id leaves out temporary files of children killed in earlier rounds, and the
  // closing dash keeps 123 from matching 1234.
  const std::string prefix = target.filename().string() + ".tmp-" + std::to_string(pid) + "-";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(target.parent_path(), ec)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// A child process saves in a loop with a large value. It is killed either right after a save
// has finished or while its temporary file exists, that is inside a save; whichever, the file
// parses and holds one consistent save.
TEST_F(PreferencesStoreTest, KilledWhileSavingLeavesTheOldOrTheNewFile) {
  // A large value makes each save last long enough to be caught in progress.
  constexpr std::size_t kBlobSize = 256 * 1024;
  {
    PreferencesStore seed(path_);
    // Counter -1 marks the seed, whose blob is all 'z'; the check after the kill uses the sign to
    // pick the expected letter.
    seed.SetInt("counter", -1);
    seed.SetString("blob", std::string(kBlobSize, 'z'));
    ASSERT_TRUE(seed.Save());
  }
  // Rounds differ in two ways: they wait for 1 to 4 finished saves, and odd ones are killed inside
  // a save. Round 6 waits for 3 and kills at once; round 7 waits for 4 and then for the next save
  // to begin.
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must never return into the test runner. It asks to be killed if its parent dies,
    // and it leaves through _exit, which skips the destructors and exit handlers of the state
    // copied from the parent.
    if (pid == 0) {
      ::close(pipe_fds[0]);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      PreferencesStore store(path_);
      for (int i = 0; i < 100000; ++i) {
        store.SetInt("counter", i);
        // The letter follows from the counter, so a file mixing two saves can be recognised.
        store.SetString("blob", std::string(kBlobSize, static_cast<char>('a' + i % 26)));
        store.Save();
        char done = 's';
        // One byte reports one finished save to the parent.
        if (::write(pipe_fds[1], &done, 1) != 1) break;
      }
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    // Let a varying number of saves finish.
    for (int saves = 0; saves < 1 + round % 4; ++saves) {
      char c;
      // Blocks until a save is reported. As the parent has closed its own write end, a child that
      // exits early gives a result of 0 and a failed assertion instead of a hang.
      ASSERT_EQ(::read(pipe_fds[0], &c, 1), 1);
    }
    if (round % 2 == 1) {
      // Wait (bounded) until the child is inside its next save.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!SavingNow(path_, pid, kBlobSize)) {
        // FAIL returns from the test at once, so the child has to be killed before it.
        if (std::chrono::steady_clock::now() > deadline) {
          ::kill(pid, SIGKILL);
          FAIL() << "the child never started another save";
        }
      }
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    // Once this returns the child is gone, so nothing can still be writing when the file is read,
    // and no zombie is left.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(pipe_fds[0]);

    auto text = file::ReadAllText(path_);
    ASSERT_TRUE(text.has_value());
    // With exceptions off, a broken file gives a discarded value, which is not an object, so the
    // assertion below reports it.
    nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << "half-written file after a kill";
    const int counter = doc.at("counter").get<int>();
    const std::string blob = doc.at("blob").get<std::string>();
    ASSERT_EQ(blob.size(), kBlobSize);
    // Counter 27 gives 'a' + 1 = 'b'; the blob must then consist of 'b' alone, which proves both
    // values come from the same save.
    const char expected = counter < 0 ? 'z' : static_cast<char>('a' + counter % 26);
    EXPECT_EQ(blob.find_first_not_of(expected), std::string::npos);

    // A kill can leave a temporary file beside the real one, and loading must not complain about
    // it.
    ScopedLogCapture log;
    PreferencesStore reloaded(path_);
    // The default -100 is never stored, so a missing counter cannot pass for the seed's -1.
    EXPECT_EQ(reloaded.GetInt("counter", -100), counter);
    EXPECT_TRUE(log->Entries().empty());
  }
}

class PlayerPrefsTest : public ::testing::Test {
 protected:
  // Gives the same folders on each call within a test, which lets a second environment find the
  // file left by the first.
  AppEnvironmentOptions Options() {
    AppEnvironmentOptions options;
    options.app_folder = dir_ / "app";
    options.data_folder = dir_ / "data";
    options.open_urls_externally = false;
    return options;
  }
  TempDir dir_;
};

TEST_F(PlayerPrefsTest, WithoutAnEnvironmentItThrows) {
  // A leftover environment would make the calls below succeed, so its absence is checked first.
  ASSERT_EQ(AppEnvironment::Current(), nullptr);
  EXPECT_THROW(PlayerPrefs::GetInt("network_is_first_open", 0), std::logic_error);
  EXPECT_THROW(PlayerPrefs::Save(), std::logic_error);
}

TEST_F(PlayerPrefsTest, UsesPrefsJsonInTheDataFolderAndWritesItOnSave) {
  const std::string file_path = dir_ / "data/prefs.json";
  {
    AppEnvironment environment(Options());
    EXPECT_EQ(PlayerPrefs::GetInt("network_is_first_open", 0), 0);
    PlayerPrefs::SetInt("network_is_first_open", 1);
    PlayerPrefs::SetString("update_check_data", "rules");
    EXPECT_TRUE(PlayerPrefs::HasKey("update_check_data"));
    EXPECT_FALSE(file::Exists(file_path));  // nothing is written before Save
    PlayerPrefs::Save();
    EXPECT_TRUE(file::Exists(file_path));
    // Destroying the environment does not save, so this value must be missing afterwards.
    PlayerPrefs::SetInt("lost", 1);  // never saved
  }
  AppEnvironment environment(Options());
  EXPECT_EQ(PlayerPrefs::GetInt("network_is_first_open", 0), 1);
  EXPECT_EQ(PlayerPrefs::GetString("update_check_data", ""), "rules");
  EXPECT_FALSE(PlayerPrefs::HasKey("lost"));
  // Deletions show in the next lookup without a Save.
  PlayerPrefs::DeleteKey("update_check_data");
  EXPECT_FALSE(PlayerPrefs::HasKey("update_check_data"));
  PlayerPrefs::DeleteAll();
  EXPECT_FALSE(PlayerPrefs::HasKey("network_is_first_open"));
}

}  // namespace
}  // namespace brenvik::engine
