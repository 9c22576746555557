// Copyright 2026 The Brenvik Authors.
#include "core/platform_type.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <type_traits>

namespace {

// The rows below cast INT32_MIN and INT32_MAX into the enum, so its underlying type has to span
// exactly the signed 32-bit range.
static_assert(std::is_same_v<std::underlying_type_t<PlatformType>, std::int32_t>);

TEST(PlatformTypeTest, ValueNamesAndNumbers) {
  struct Row {
    std::int32_t number;
    const char* name;
  };
  // A number without an enumerator comes back as its decimal text, sign included: 3 gives "3" and
  // -1 gives "-1".
  const Row rows[] = {
      {0, "AppStore"},
      {1, "GooglePlay"},
      {2, "Amazon"},
      {3, "3"},
      {-1, "-1"},
      {42, "42"},
      {INT32_MIN, "-2147483648"},
      {INT32_MAX, "2147483647"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(PlatformTypeName(static_cast<PlatformType>(row.number)), row.name)
        << "number " << row.number;
  }
  EXPECT_EQ(static_cast<std::int32_t>(PlatformType::AppStore), 0);
  EXPECT_EQ(static_cast<std::int32_t>(PlatformType::GooglePlay), 1);
  EXPECT_EQ(static_cast<std::int32_t>(PlatformType::Amazon), 2);
}

}  // namespace
