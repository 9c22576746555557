// Copyright 2026 The Brenvik Authors.
#include "platform/runtime/value.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "platform/runtime/errors.h"

namespace brenvik::runtime {
namespace {

using ::testing::HasSubstr;

TEST(ValueTest, ConstructorsPickTheKind) {
  // Integral arguments become kInteger and floating ones kNumber, whatever their width. A string
  // literal needs its own route: a pointer converts to bool by a standard conversion, which C++
  // prefers over a conversion to std::string.
  const struct {
    Value value;
    Value::Kind kind;
  } cases[] = {
      {Value(), Value::Kind::kNil},
      {Value(nullptr), Value::Kind::kNil},
      {Value(false), Value::Kind::kBoolean},
      {Value(7), Value::Kind::kInteger},
      {Value(7u), Value::Kind::kInteger},
      {Value(7LL), Value::Kind::kInteger},
      {Value(std::int16_t{7}), Value::Kind::kInteger},
      {Value(7.0), Value::Kind::kNumber},
      {Value(7.0f), Value::Kind::kNumber},
      {Value("text"), Value::Kind::kString},  // not a boolean
      {Value(std::string("text")), Value::Kind::kString},
      {Value(std::string_view("text")), Value::Kind::kString},
      {Value(Value::List{}), Value::Kind::kList},
      {Value(Value::StringMap{}), Value::Kind::kStringMap},
      {Value(Callback()), Value::Kind::kCallback},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.GetKind(), c.kind) << Value::KindName(c.kind);
  }
}

TEST(ValueTest, TypedReadsAcceptTheirKindAndSayWhatTheyGot) {
  EXPECT_EQ(Value(3).AsNumber(), 3.0);
  EXPECT_EQ(Value(3.0).AsInteger(), 3);
  // -2^63 is exactly the smallest int64 and a double holds it without rounding, so it is accepted.
  // +2^63, refused below, is one more than the largest int64.
  EXPECT_EQ(Value(-9223372036854775808.0).AsInteger(), std::numeric_limits<std::int64_t>::min());
  // Lua has one table type, so an empty list also reads as an empty map. The reverse is refused
  // below, as is a list with elements read as a map.
  EXPECT_TRUE(Value(Value::List{}).AsStringMap().empty());  // an empty Lua table
  EXPECT_EQ(Value("x").AsString(), "x");

  // Each read is wrapped in a function so that it throws inside the loop's try block, not while
  // the table is built.
  const struct {
    const char* what;
    std::function<void()> read;
    const char* message;
  } refusals[] = {
      {"fraction as integer", [] { Value(3.5).AsInteger(); }, "expected an integer"},
      {"2^63 as integer", [] { Value(9223372036854775808.0).AsInteger(); }, "expected an integer"},
      {"NaN as integer", [] { Value(std::nan("")).AsInteger(); }, "expected an integer"},
      {"string as integer", [] { Value("3").AsInteger(); }, "expected an integer, got string"},
      {"integer as string", [] { Value(3).AsString(); }, "expected a string, got integer"},
      {"nil as boolean", [] { Value().AsBoolean(); }, "expected a boolean, got nil"},
      {"list as map", [] { Value(Value::List{1}).AsStringMap(); },
       "expected a string map, got list"},
      {"map as list", [] { Value(Value::StringMap{}).AsList(); },
       "expected a list, got string map"},
      {"string as callback", [] { Value("f").AsCallback(); }, "expected a callback, got string"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.what);
    try {
      c.read();
      ADD_FAILURE() << "no error";
    } catch (const BindingError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

TEST(ValueTest, IntegersAndNumbersAreNotEqual) {
  // The kind is part of the value, also inside lists, which is why List{1} and List{1.0} differ.
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_EQ(Value(Value::List{1, "a"}), Value(Value::List{1, "a"}));
  EXPECT_NE(Value(Value::List{1}), Value(Value::List{1.0}));
  EXPECT_EQ(Value(Callback()), Value(Callback()));
}

TEST(ArgumentsTest, ReadingPastTheEndGivesNil) {
  Arguments none;
  EXPECT_TRUE(none[0].IsNil());
  Arguments two({Value(1), Value("b")});
  EXPECT_EQ(two.Size(), 2u);
  EXPECT_EQ(two[1], Value("b"));
  EXPECT_TRUE(two[2].IsNil());
  // With the largest index, a bounds check written as index + 1 <= size would wrap to 0 and read
  // outside the list; the index has to be compared with the size directly.
  EXPECT_TRUE(two[std::numeric_limits<std::size_t>::max()].IsNil());
}

}  // namespace
}  // namespace brenvik::runtime
