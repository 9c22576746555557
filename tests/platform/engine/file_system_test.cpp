// Copyright 2026 The Brenvik Authors.
#include "platform/engine/file_system.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace brenvik::engine::file {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Both writes replace the whole file through a temporary one and leave nothing else behind,
// whether or not they wait for the disk.
TEST(FileSystemTest, WritesReplaceTheWholeFileAndLeaveNoTemporaryFile) {
  test_support::TempDir dir;
  const std::string path = dir / "out.bin";
  for (auto write : {&WriteAllBytes, &ReplaceAllBytes}) {
    write(path, Bytes(1000, 7));
    write(path, Bytes{1, 2, 3});
    EXPECT_EQ(RequireAllBytes(path), (Bytes{1, 2, 3}));
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      (void)entry;
      ++entries;
    }
    EXPECT_EQ(entries, 1);
  }
  EXPECT_THROW(ReplaceAllBytes(dir / "missing/out.bin", Bytes{1}), FileError);
}

}  // namespace
}  // namespace brenvik::engine::file
