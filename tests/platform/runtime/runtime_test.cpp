// Copyright 2026 The Brenvik Authors.
#include "platform/runtime/runtime.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/runtime/compiler.h"

namespace brenvik::runtime {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a valid image for one library. EXPECT is used because an ASSERT cannot stand in a
// function that returns a value.
Bytes Image(const std::string& library, std::vector<std::string> exports) {
  Bytes bytes;
  EXPECT_EQ(WriteMetadataImage({library, std::move(exports)}, &bytes), MetadataResult::kOk);
  return bytes;
}

TEST(RuntimeMetadataTest, RecordsAndAnswersQueries) {
  Runtime runtime;
  EXPECT_EQ(runtime.FindMetadata("Kestrel1.dll"), nullptr);
  // Registers lib0.dll to lib7.dll, so lib8.dll is the first name that must not be found.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(runtime.RegisterMetadata(Image("lib" + std::to_string(i) + ".dll", {"T"}),
                                       MetadataMode::kSuperset),
              MetadataResult::kOk);
  }
  EXPECT_EQ(runtime.MetadataCount(), 8u);
  const MetadataRecord* record = runtime.FindMetadata("lib3.dll");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->library_name, "lib3.dll");
  EXPECT_EQ(record->exports, (std::set<std::string>{"T"}));
  EXPECT_EQ(record->image_count, 1);
  EXPECT_EQ(runtime.FindMetadata("lib8.dll"), nullptr);
}

TEST(RuntimeMetadataTest, SupersetReRegistrationMergesExports) {
  Runtime runtime;
  ASSERT_EQ(runtime.RegisterMetadata(Image("Kestrel1.dll", {"A", "B"}), MetadataMode::kSuperset),
            MetadataResult::kOk);
  ASSERT_EQ(runtime.RegisterMetadata(Image("Kestrel1.dll", {"B", "C"}), MetadataMode::kSuperset),
            MetadataResult::kOk);
  // The same image again is fine too.
  ASSERT_EQ(runtime.RegisterMetadata(Image("Kestrel1.dll", {"B", "C"}), MetadataMode::kSuperset),
            MetadataResult::kOk);
  const MetadataRecord* record = runtime.FindMetadata("Kestrel1.dll");
  ASSERT_NE(record, nullptr);
  // The exports are a set union, so B, present in each image, appears once. image_count counts
  // accepted images, not distinct ones: the repeated image raises it to 3.
  EXPECT_EQ(record->exports, (std::set<std::string>{"A", "B", "C"}));
  EXPECT_EQ(record->image_count, 3);
  EXPECT_EQ(runtime.MetadataCount(), 1u);
}

TEST(RuntimeMetadataTest, ConsistentModeRefusesASecondImage) {
  Runtime runtime;
  ASSERT_EQ(runtime.RegisterMetadata(Image("lib.dll", {"A"}), MetadataMode::kConsistent),
            MetadataResult::kOk);
  EXPECT_EQ(runtime.RegisterMetadata(Image("lib.dll", {"B"}), MetadataMode::kConsistent),
            MetadataResult::kAlreadyRegistered);
  // The refusal must leave both the exports and the count of the first image. The merge that
  // follows shows that the mode of the current call decides, not the mode the library was first
  // registered with.
  EXPECT_EQ(runtime.FindMetadata("lib.dll")->exports, (std::set<std::string>{"A"}));
  EXPECT_EQ(runtime.FindMetadata("lib.dll")->image_count, 1);
  // Superset mode still merges into a library first registered consistently.
  EXPECT_EQ(runtime.RegisterMetadata(Image("lib.dll", {"B"}), MetadataMode::kSuperset),
            MetadataResult::kOk);
  EXPECT_EQ(runtime.FindMetadata("lib.dll")->exports, (std::set<std::string>{"A", "B"}));
}

TEST(RuntimeMetadataTest, RefusalsChangeNothing) {
  const Bytes good = Image("lib.dll", {"A"});
  Bytes bad_checksum = good;
  // Flipping one bit of the last byte keeps the length and the magic intact, so the checksum is
  // what fails.
  bad_checksum.back() ^= 1;
  // An empty image counts as truncated, not as one with bad magic. The two mode rows use a good
  // image, so the mode is the only ground for refusing them.
  const struct {
    const char* what;
    Bytes image;
    MetadataMode mode;
    MetadataResult expected;
  } cases[] = {
      {"bad magic", Bytes{'M', 'Z', 0x90, 0}, MetadataMode::kSuperset, MetadataResult::kBadMagic},
      {"truncated", Bytes(good.begin(), good.end() - 2), MetadataMode::kSuperset,
       MetadataResult::kTruncated},
      {"bad checksum", bad_checksum, MetadataMode::kSuperset, MetadataResult::kBadChecksum},
      {"empty", Bytes{}, MetadataMode::kSuperset, MetadataResult::kTruncated},
      {"mode 0", good, static_cast<MetadataMode>(0), MetadataResult::kUnsupportedMode},
      {"mode 3", good, static_cast<MetadataMode>(3), MetadataResult::kUnsupportedMode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Runtime runtime;
    EXPECT_EQ(runtime.RegisterMetadata(c.image, c.mode), c.expected);
    EXPECT_EQ(runtime.MetadataCount(), 0u);
  }
  // A refused image of a registered library leaves its record as it was.
  Runtime runtime;
  ASSERT_EQ(runtime.RegisterMetadata(good, MetadataMode::kSuperset), MetadataResult::kOk);
  // This image names the same library but another export, so a merge made before the checksum is
  // verified would show up as B in the record.
  Bytes other = Image("lib.dll", {"B"});
  other[other.size() - 1] ^= 1;
  EXPECT_EQ(runtime.RegisterMetadata(other, MetadataMode::kSuperset), MetadataResult::kBadChecksum);
  EXPECT_EQ(runtime.FindMetadata("lib.dll")->exports, (std::set<std::string>{"A"}));
  EXPECT_EQ(runtime.FindMetadata("lib.dll")->image_count, 1);
}

TEST(RuntimeTest, MemoryLimitAppliesToModulesLoadedLater) {
  Runtime runtime;
  EXPECT_EQ(runtime.MemoryLimit(), std::size_t{256} << 20);
  const Bytes bytecode = CompileModuleSource("return {}", "empty.lua");
  // The reference must stay valid across later loads: `before` is read again after the second
  // module has been loaded.
  Module& before = runtime.LoadModule(bytecode);
  runtime.SetMemoryLimit(std::size_t{4} << 20);
  Module& after = runtime.LoadModule(bytecode);
  // 256 << 20 is 268435456 bytes and 4 << 20 is 4194304. Each module keeps the limit it was loaded
  // under; changing the runtime's limit does not reach `before`.
  EXPECT_EQ(before.MemoryLimit(), std::size_t{256} << 20);
  EXPECT_EQ(after.MemoryLimit(), std::size_t{4} << 20);
  // Even a module without types uses some memory, since its Lua state is counted too.
  EXPECT_GT(after.MemoryInUse(), 0u);
  EXPECT_LT(after.MemoryInUse(), after.MemoryLimit());
}

TEST(RuntimeTest, FailedLoadKeepsEarlierModulesUsable) {
  Runtime runtime;
  Module& good = runtime.LoadModule(
      CompileModuleSource("return {['HotFix.App'] = {Main = function() end}}", "good.lua"), "Good");
  // The chunk raises while it runs, so the load is abandoned midway. The checks below show that
  // `good` keeps its type, its method and its name.
  EXPECT_THROW(runtime.LoadModule(CompileModuleSource("error('no')", "bad.lua"), "Bad"),
               ModuleLoadError);
  ASSERT_NE(good.FindType("HotFix.App"), nullptr);
  EXPECT_NO_THROW(good.FindType("HotFix.App")->FindMethod("Main")->Invoke());
  EXPECT_EQ(good.Name(), "Good");
}

}  // namespace
}  // namespace brenvik::runtime
