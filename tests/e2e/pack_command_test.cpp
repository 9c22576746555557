// Copyright 2026 The Brenvik Authors.
// `brenvik pack` and `brenvik unpack` as a studio runs them: exit codes, messages, and an OUT
// that is either the whole result or left as it was.

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Runs the program through the shell and checks what a calling script would see: the exit code,
// the text on stderr and the files left behind. SetUp gives the running test its own folder with a
// settings.json, and Run passes that file unless the test names another. One test packs a module
// and unpacks it again; the other packs a good file first, derives bad inputs from it and checks
// that an existing output survives them. A file that cannot be opened reads as empty text, so
// comparing with known contents also proves that the file exists.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the text is on disk before a command
// reads it. Existing contents are replaced.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct CommandResult {
  // Stays -1 when there is no normal exit; a real exit code lies between 0 and 255.
  int exit_code = -1;
  std::string stderr_text;
};

class PackCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("brenvik-pack-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    WriteSettings(dir_ / "settings.json", kKey);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The key is pasted into the JSON as it is, so it must hold no quote or backslash. The iv is the
  // same for every file written here, so two settings files differ in the key alone.
  static void WriteSettings(const fs::path& path, const std::string& key) {
    WriteText(path, R"({"build": {"ZipUtility.key": ")" + key +
                        R"(", "ZipUtility.iv": "AAECAwQFBgcICQoLDA0ODw=="}})");
  }

  // The shell splits args into words, which lets one string carry the subcommand and its paths;
  // those paths must therefore hold no spaces or shell characters.
  CommandResult Run(const std::string& args, const fs::path& settings) {
    const fs::path err = dir_ / "stderr.txt";
    const std::string command = std::string(BRENVIK_EXE) + " " + args + " --settings " +
                                settings.string() + " 2>" + err.string() + " >/dev/null";
    const int status = std::system(command.c_str());
    CommandResult result;
    // std::system returns a wait status, not the exit code: on Linux an exit with 1 arrives as
    // 256, and WEXITSTATUS turns it back into 1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.stderr_text = ReadText(err);
    return result;
  }
  CommandResult Run(const std::string& args) { return Run(args, dir_ / "settings.json"); }

  fs::path Path(const std::string& name) const { return dir_ / name; }

  // Matches by prefix in the top folder: "out.txt" counts out.txt itself and also a name such as
  // out.txt.tmp.
  int FilesNamedLike(const std::string& prefix) const {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename().string().starts_with(prefix)) ++count;
    }
    return count;
  }

  static constexpr const char* kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  fs::path dir_;
};

TEST_F(PackCommandTest, PackThenUnpackGivesTheInputBack) {
  const std::string module = "return { ['HotFix.App'] = { Main = function() end } }\n";
  WriteText(Path("module.lua"), module);
  ASSERT_EQ(Run("pack " + Path("module.lua").string() + " " + Path("packed.bin").string())
                .exit_code,
            0);
  const std::string packed = ReadText(Path("packed.bin"));
  // The module is 54 bytes long and 54 % 16 is 6, so a plain copy of the input would fail here.
  EXPECT_EQ(packed.size() % 16, 0u);
  EXPECT_EQ(packed.find("HotFix"), std::string::npos);
  ASSERT_EQ(Run("unpack " + Path("packed.bin").string() + " " + Path("back.lua").string())
                .exit_code,
            0);
  EXPECT_EQ(ReadText(Path("back.lua")), module);
}

// Each failure exits 1 with a message on stderr, and an OUT that was there stays as it was.
TEST_F(PackCommandTest, FailuresLeaveOutUntouched) {
  WriteText(Path("module.lua"), "print('x')");
  ASSERT_EQ(Run("pack " + Path("module.lua").string() + " " + Path("packed.bin").string())
                .exit_code,
            0);
  // Fifteen bytes can never be a multiple of 16, the property the test above checks on a good
  // packed file.
  WriteText(Path("damaged.bin"), ReadText(Path("packed.bin")).substr(0, 15));
  WriteSettings(Path("other.json"), "HyAdHBsaGRgXFhUUExIREA8ODQwLCgkIBwYFBAMCAQA=");

  struct Case {
    const char* name;
    std::string args;
    fs::path settings;
    const char* message_part;
  };
  const Case cases[] = {
      {"missing input", "unpack " + Path("absent.bin").string(), Path("settings.json"),
       "absent.bin"},
      {"damaged input", "unpack " + Path("damaged.bin").string(), Path("settings.json"),
       "cannot unpack"},
      {"wrong key", "unpack " + Path("packed.bin").string(), Path("other.json"),
       "cannot unpack"},
      {"missing settings", "unpack " + Path("packed.bin").string(), Path("nowhere.json"),
       "nowhere.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so that damage done by one case is not blamed on the next.
    WriteText(Path("out.txt"), "previous contents");
    const CommandResult result = Run(c.args + " " + Path("out.txt").string(), c.settings);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.stderr_text.find(c.message_part), std::string::npos) << result.stderr_text;
    EXPECT_EQ(ReadText(Path("out.txt")), "previous contents");
    EXPECT_EQ(FilesNamedLike("out.txt"), 1) << "a temporary file was left behind";
  }
}

}  // namespace
