// Copyright 2026 The Brenvik Authors.
// `brenvik content build` as a studio runs it: exit codes, the error line, progress lines and
// --quiet. Runs the brenvik program of the same build folder as this test; skipped when it is
// not built.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/catalog/catalog_signature.h"
#include "platform/codec/ed25519.h"
#include "support/require_tool.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file byte for byte. A file that can't be opened gives an empty string rather
// than an error.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Splits on newlines and drops them, so a newline at the end of the text adds no empty last
// element. Empty text gives no lines at all.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct CommandResult {
  // Stays -1 when the command didn't exit normally, for example when a signal ended it, so it
  // can't be mistaken for a real exit code.
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Each test gets its own temporary folder, which holds the inputs it writes, the build output and
// the captured streams.
class ContentBuildCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // <build>/tests/tools/<this test> and <build>/app/brenvik.
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    ASSERT_FALSE(error) << error.message();
    // The three steps up drop the test's file name, then tools, then tests, which leaves the build
    // folder.
    exe_ = self.parent_path().parent_path().parent_path() / "app" / "brenvik";
    // Run changes folder before it starts the program, so this path has to be absolute to keep
    // pointing at the samples.
    samples_ = fs::path(__FILE__).parent_path().parent_path().parent_path() / "samples";
    BRENVIK_REQUIRE_TOOL(fs::exists(exe_), "the brenvik binary " << exe_);
    std::string pattern = (fs::temp_directory_path() / "content_build_cmd_XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the string's writable buffer.
    // dir_ is set only once the folder exists.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // TearDown also runs after SetUp stopped early, when dir_ is still empty. Errors while
    // deleting don't fail the test.
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  // Runs `brenvik content build <args>` in `cwd` (the test folder when empty).
  CommandResult Run(const std::string& args, const fs::path& cwd = {}) {
    const fs::path out = dir_ / "stdout.txt";
    const fs::path err = dir_ / "stderr.txt";
    // Paths are in single quotes so that spaces survive the shell. args goes in as it is, so
    // callers quote their own paths.
    const std::string command = "cd '" + (cwd.empty() ? dir_ : cwd).string() + "' && '" +
                                exe_.string() + "' content build " + args + " >'" + out.string() +
                                "' 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    CommandResult result;
    // std::system returns a wait status, not the exit code: on Linux, exit code 1 arrives as 256
    // and WEXITSTATUS turns it back into 1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadText(out);
    result.err = ReadText(err);
    return result;
  }

  std::string Settings() const {
    return "--settings '" + (samples_ / "app" / "settings.json").string() + "'";
  }

  fs::path exe_;
  fs::path samples_;
  fs::path dir_;
};

TEST_F(ContentBuildCommandTest, BuildsTheSampleAndPrintsProgress) {
  const CommandResult run = Run("--src '" + (samples_ / "content").string() + "' --out '" +
                                (dir_ / "out").string() + "' " + Settings());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = Lines(run.out);
  int built = 0;
  int wrote = 0;
  for (const std::string& line : lines) {
    if (line.starts_with("  built [")) ++built;
    if (line.starts_with("  wrote [")) ++wrote;
  }
  EXPECT_EQ(built, 5);  // one per group of the sample
  EXPECT_GE(wrote, 3);  // the two generated bundles and the last file at least
  EXPECT_TRUE(fs::exists(dir_ / "out" / "remote" / "Kestrel" / "res_version.txt"));
  EXPECT_TRUE(fs::exists(dir_ / "out" / "app" / "StreamingAssets" / "BuiltinBundles" /
                         "AssetBundleNames.json"));

  // Builds again into the folder the first run filled, so this also checks that existing output
  // doesn't make a build fail.
  const CommandResult quiet = Run("--quiet --src '" + (samples_ / "content").string() +
                                  "' --out '" + (dir_ / "out").string() + "' " + Settings());
  EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_NE(run.out.find("catalog not signed (no --signing-key)"), std::string::npos) << run.out;

  // Signed: the signature beside the catalog and the public key the app's settings take.
  const auto key = brenvik::codec::GenerateEd25519KeyPair();
  // The temporary stream closes at the end of this statement, so the key is fully on disk before
  // the next run reads it.
  std::ofstream(dir_ / "key.pem") << key.private_key_pem;
  const CommandResult sign =
      Run("--src '" + (samples_ / "content").string() + "' --out '" + (dir_ / "out").string() +
          "' " + Settings() + " --signing-key '" + (dir_ / "key.pem").string() + "'");
  ASSERT_EQ(sign.exit_code, 0) << sign.err;
  EXPECT_NE(sign.out.find("catalog signed; the app's \"Addressables.CatalogPublicKey\": " +
                          brenvik::catalog::CatalogPublicKeyText(key.public_key) + "\n"),
            std::string::npos)
      << sign.out;
  EXPECT_TRUE(fs::exists(dir_ / "out" / "remote" / "Kestrel" / "catalog_Kestrel.sig"));
  EXPECT_EQ(sign.out.find("PRIVATE KEY"), std::string::npos);
}

TEST_F(ContentBuildCommandTest, FailsWithOneClearLine) {
  fs::create_directories(dir_ / "src");
  std::ofstream(dir_ / "src" / "manifest.json") << "{\"format\": 1}";
  // The relative src and out resolve against dir_, because Run starts the program there.
  const CommandResult bad = Run("--src src --out out " + Settings());
  EXPECT_EQ(bad.exit_code, 1);
  // Compares the whole stream, so one extra line or a longer path before manifest.json would fail
  // the test.
  EXPECT_EQ(bad.err, "brenvik content build: bad manifest: manifest.json: format must be a text\n");
  EXPECT_EQ(bad.out, "");
  EXPECT_FALSE(fs::exists(dir_ / "out"));

  // Without --settings and without the sample's settings under the current folder.
  const CommandResult no_settings = Run("--src src --out out");
  EXPECT_EQ(no_settings.exit_code, 1);
  EXPECT_EQ(no_settings.err,
            "brenvik content build: no settings file: give --settings FILE "
            "(samples/app/settings.json is not in the current folder)\n");
}

}  // namespace
