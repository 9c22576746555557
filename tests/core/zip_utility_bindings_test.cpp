// Copyright 2026 The Brenvik Authors.
#include "core/zip_utility_bindings.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/zip_utility.h"
#include "platform/engine/build_settings.h"
#include "platform/runtime/compiler.h"
#include "platform/runtime/runtime.h"

namespace {

using brenvik::engine::BuildSettings;
using brenvik::runtime::Value;

// Base64 of `n` bytes drawn from `seed`; no key text is written down.
std::string SeededBase64(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> bytes(n);
  for (auto& b : bytes) b = static_cast<unsigned char>(rng());
  // EVP_EncodeBlock ends its text with a zero byte that its result does not count, so the buffer
  // is one byte longer than the Base64 text: 32 bytes give 44 characters and need 45. The resize
  // then cuts the zero off.
  std::string out((n + 2) / 3 * 4 + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                     static_cast<int>(n));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

class ZipUtilityBindingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildSettings::Clear();
    BuildSettings::Set("ZipUtility.key", SeededBase64(32, 7));
    BuildSettings::Set("ZipUtility.iv", SeededBase64(16, 8));
    // Comes after the settings are in place, so that a key pair decoded for an earlier test is
    // dropped and the next pack or unpack decodes this one.
    ZipUtility::ResetKeysForTesting();
    RegisterZipUtilityBindings(runtime_.GetBindings());
    // Each Probe.Put appends its first argument to answers_, so the order of the calls in the Lua
    // text fixes the index that a test reads.
    runtime_.GetBindings().Register("Probe", "Put", [this](const brenvik::runtime::Arguments& a) {
      answers_.push_back(a[0]);
      return Value();
    });
  }
  void TearDown() override {
    BuildSettings::Clear();
    ZipUtility::ResetKeysForTesting();
  }

  // Wraps the body in a module table whose HotFix.App entry has a Main function, then compiles,
  // loads and calls it, so a body is plain Lua statements without any frame of its own.
  void RunMain(const std::string& body) {
    const std::string source =
        "local M = {}\nfunction M.Main()\n" + body + "\nend\nreturn { [\"HotFix.App\"] = M }\n";
    auto& module = runtime_.LoadModule(brenvik::runtime::CompileModuleSource(source, "zip.lua"));
    module.FindType("HotFix.App")->FindMethod("Main")->Invoke();
  }

  brenvik::runtime::Runtime runtime_;
  std::vector<Value> answers_;
};

// Bytes cross as Lua strings unchanged, zero bytes included, and the Lua packer writes the very
// bytes that the C++ one does.
TEST_F(ZipUtilityBindingsTest, PacksAndUnpacksBytesHeldInLuaStrings) {
  // The raw literal hands \0, \255 and \128 to Lua undecoded, and Lua reads them as decimal
  // escapes.
  RunMain(R"(
  local data = "mod\0ule\255\128" .. string.rep("x", 1000)
  local packed = ZipUtility.CompressBytes2(data)
  Probe.Put(packed)
  Probe.Put(ZipUtility.DecompressBytes2(packed) == data)
  Probe.Put(#ZipUtility.CompressBytes2("abc"))
  Probe.Put(ZipUtility.DecompressBytes2(ZipUtility.CompressBytes2("")))
  local ok, err = pcall(ZipUtility.DecompressBytes2, string.rep("a", 17))
  Probe.Put(err)
  ok, err = pcall(ZipUtility.CompressBytes2, 5)
  Probe.Put(err))");
  // The length is given because the text holds a zero byte, at which a plain C string would end: 3
  // + 1 + 3 + 2 = 9 bytes, the same as the Lua literal.
  std::string data("mod\0ule\xff\x80", 9);
  data += std::string(1000, 'x');
  const std::vector<std::uint8_t> expected =
      ZipUtility::CompressBytes2({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
  ASSERT_EQ(answers_.size(), 6u);
  EXPECT_EQ(answers_[0], Value(std::string(expected.begin(), expected.end())));
  EXPECT_EQ(answers_[1], Value(true));
  // A 23-byte gzip member padded up to the next multiple of 16.
  EXPECT_EQ(answers_[2], Value(32));
  EXPECT_EQ(answers_[3], Value(""));
  EXPECT_EQ(answers_[4], Value("ZipUtility.DecompressBytes2: ZipUtility: packed data of 17 bytes "
                               "is not a whole number of 16-byte blocks"));
  EXPECT_EQ(answers_[5], Value("ZipUtility.CompressBytes2: expected a string, got integer"));
}

}  // namespace
