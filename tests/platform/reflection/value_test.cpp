// Copyright 2026 The Brenvik Authors.
#include "platform/reflection/value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/reflection/errors.h"
#include "platform/reflection/registry.h"
#include "platform/reflection/value_traits.h"

namespace brenvik::reflection {
namespace {

// Exercises the boxed Value: which constructor yields which kind, how equality, shared ownership
// and debug text behave, and how ValueTraits moves C++ types into a Value and back. Boxed is the
// object the tests put into values, and Unrelated is the type such an object must refuse to
// convert to. Both are declared to the Registry while the program's static data is set up, because
// boxing an object of an undeclared type throws.
struct Boxed {
  int id = 0;
};
struct Unrelated {};

// Both references name the registry's own Type entries, so a test can compare types by address, as
// `RuntimeType() == &kBoxedType` does.
const Type& kBoxedType = Registry::Declare<Boxed>("value_test.Boxed", [](auto&) {});
const Type& kUnrelatedType = Registry::Declare<Unrelated>("value_test.Unrelated", [](auto&) {});

// A pointer or an integer must not quietly become a flag, and a number must not become text.
static_assert(!std::is_constructible_v<Value, int*>);
// A typed vector has to go through ValueTraits, whose Box wraps each element in a Value of its
// own.
static_assert(!std::is_constructible_v<Value, std::vector<int>>);
// The accessors hand out a pointer that is null when the kind differs, so callers test it before
// reading through it.
static_assert(std::is_same_v<decltype(Value(1).AsInt32()), const std::int32_t*>);

// Nulls of every sort tried here end as kNone, while empty text and an empty list keep their kind:
// empty is not the same as absent.
TEST(ValueTest, EachConstructorHoldsItsKind) {
  auto object = std::make_shared<Boxed>();
  struct Row {
    const char* what;
    Value value;
    ValueKind kind;
    // A std::function rather than a function pointer, because the object row captures `object`.
    std::function<bool(const Value&)> holds;
  };
  // The bool row needs both halves of its check: the pointer must be non-null and what it points
  // to must be false. The int64 row uses 1 << 40, which does not fit 32 bits, so a truncation
  // would show.
  const Row rows[] = {
      {"default", Value(), ValueKind::kNone, [](const Value& v) { return v.IsNone(); }},
      {"nullptr", Value(nullptr), ValueKind::kNone, [](const Value& v) { return v.IsNone(); }},
      {"null text pointer", Value(static_cast<const char*>(nullptr)), ValueKind::kNone,
       [](const Value& v) { return v.IsNone(); }},
      {"null object", Value(std::shared_ptr<Boxed>()), ValueKind::kNone,
       [](const Value& v) { return v.IsNone() && v.AsObject() == nullptr; }},
      {"bool", Value(false), ValueKind::kBool,
       [](const Value& v) { return v.AsBool() && !*v.AsBool(); }},
      {"int32", Value(std::int32_t{-7}), ValueKind::kInt32,
       [](const Value& v) { return v.AsInt32() && *v.AsInt32() == -7 && !v.AsInt64(); }},
      {"int64", Value(std::int64_t{1} << 40), ValueKind::kInt64,
       [](const Value& v) { return v.AsInt64() && *v.AsInt64() == (std::int64_t{1} << 40); }},
      {"double", Value(2.5), ValueKind::kDouble,
       [](const Value& v) { return v.AsDouble() && *v.AsDouble() == 2.5; }},
      {"literal", Value("abc"), ValueKind::kText,
       [](const Value& v) { return v.AsText() && *v.AsText() == "abc"; }},
      {"empty text", Value(std::string()), ValueKind::kText,
       [](const Value& v) { return v.AsText() && v.AsText()->empty() && !v.IsNone(); }},
      {"list", Value(List{Value(1), Value("x")}), ValueKind::kList,
       [](const Value& v) { return v.AsList() && v.AsList()->size() == 2; }},
      {"empty list", Value(List{}), ValueKind::kList,
       [](const Value& v) { return v.AsList() && v.AsList()->empty(); }},
      {"object", Value(object), ValueKind::kObject,
       [&](const Value& v) {
         // Comparing addresses proves that the value refers to the very same object and not to a
         // copy.
         return v.AsObject() && v.AsObject()->Address() == object.get() &&
                v.RuntimeType() == &kBoxedType;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.value.Kind(), row.kind) << DebugString(row.value);
    EXPECT_TRUE(row.holds(row.value)) << DebugString(row.value);
  }
}

// No numeric promotion takes place: 1 as int32, as int64 and as double are three unequal values.
// Lists compare element by element. `a` and `b` both have id 0 and still differ, since only the
// same object equals itself.
TEST(ValueTest, EqualityComparesKindAndContentsAndObjectsByIdentity) {
  auto a = std::make_shared<Boxed>();
  auto b = std::make_shared<Boxed>();
  EXPECT_EQ(Value(1), Value(1));
  EXPECT_NE(Value(1), Value(std::int64_t{1}));  // a boxed int32 is not a boxed int64
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_NE(Value(""), Value());
  EXPECT_EQ(Value(List{Value("a"), Value(2)}), Value(List{Value("a"), Value(2)}));
  EXPECT_NE(Value(List{Value("a")}), Value(List{Value("b")}));
  EXPECT_EQ(Value(a), Value(a));
  EXPECT_NE(Value(a), Value(b));
}

// The weak_ptr observes the object without owning it. After the inner block only `value` keeps the
// object alive, so overwriting `value` must destroy it.
TEST(ValueTest, ObjectReferenceSharesOwnership) {
  std::weak_ptr<Boxed> watch;
  Value value;
  {
    auto object = std::make_shared<Boxed>();
    watch = object;
    value = Value(object);
  }
  EXPECT_FALSE(watch.expired());
  value = Value();
  EXPECT_TRUE(watch.expired());
}

TEST(ValueTest, ObjectOfUndeclaredTypeIsAnError) {
  // Local to this test, so no other code can declare it to the Registry.
  struct Undeclared {};
  EXPECT_THROW(Value(std::make_shared<Undeclared>()), ReflectionError);
  EXPECT_NO_THROW(Value(std::shared_ptr<Undeclared>()));  // null needs no type
}

// A mismatch or an empty reference answers null instead of throwing. Adding const does not count
// as another type.
TEST(ValueTest, AsConvertsOnlyToTheObjectsOwnType) {
  auto object = std::make_shared<Boxed>();
  ObjectRef ref(object);
  EXPECT_EQ(ref.As<Boxed>(), object);
  EXPECT_EQ(ref.As<const Boxed>(), object);
  EXPECT_EQ(ref.As<Unrelated>(), nullptr);
  EXPECT_EQ(ObjectRef().As<Boxed>(), nullptr);
  EXPECT_EQ(ref.AddressAs(kUnrelatedType), nullptr);
}

TEST(ValueTest, DebugStringShowsKindAndContents) {
  EXPECT_EQ(DebugString(Value()), "none");
  EXPECT_EQ(DebugString(Value(true)), "true");
  EXPECT_EQ(DebugString(Value(42)), "42");
  // The L suffix keeps 42 and 42L apart in failure messages, as the two are unequal values.
  EXPECT_EQ(DebugString(Value(std::int64_t{42})), "42L");
  EXPECT_EQ(DebugString(Value(List{Value("a"), Value(), Value(List{})})), "[\"a\", none, []]");
  // The text after the @ differs between runs, so only the prefix is checked: rfind with position
  // 0 can match at the very start or not at all.
  EXPECT_EQ(DebugString(Value(std::make_shared<Boxed>())).rfind("<value_test.Boxed@", 0), 0u);
}

// Unbox answers an optional, where nullopt means that the value does not fit the requested type.
TEST(ValueTraitsTest, BoxAndUnboxRoundTrip) {
  EXPECT_EQ(ValueTraits<std::optional<std::string>>::Box(std::nullopt), Value());
  EXPECT_EQ(ValueTraits<std::optional<std::string>>::Box("x"), Value("x"));
  EXPECT_EQ(ValueTraits<std::vector<std::int32_t>>::Box({1, 2}), Value(List{Value(1), Value(2)}));

  // None fits a nullable member only.
  EXPECT_EQ(ValueTraits<std::string>::Unbox(Value()), std::nullopt);
  // Two optionals are nested here: the outer one says that the conversion worked, the inner one is
  // the empty string member that None stands for. The outer one must be checked before it is
  // dereferenced.
  auto nullable = ValueTraits<std::optional<std::string>>::Unbox(Value());
  ASSERT_TRUE(nullable.has_value());
  EXPECT_EQ(*nullable, std::nullopt);
  auto pointer = ValueTraits<std::shared_ptr<Boxed>>::Unbox(Value());
  ASSERT_TRUE(pointer.has_value());
  EXPECT_EQ(*pointer, nullptr);

  // Kinds are not converted into one another.
  EXPECT_EQ(ValueTraits<std::int32_t>::Unbox(Value(std::int64_t{1})), std::nullopt);
  EXPECT_EQ(ValueTraits<std::int64_t>::Unbox(Value(1)), std::nullopt);
  EXPECT_EQ(ValueTraits<std::string>::Unbox(Value(1)), std::nullopt);

  // A list converts all or nothing.
  EXPECT_EQ(ValueTraits<std::vector<std::int32_t>>::Unbox(Value(List{Value(1), Value("2")})),
            std::nullopt);
  EXPECT_EQ(ValueTraits<std::vector<std::int32_t>>::Unbox(Value(List{Value(1), Value(2)})),
            (std::vector<std::int32_t>{1, 2}));

  // An object fits a pointer to its own type, not to an unrelated one.
  auto object = std::make_shared<Boxed>();
  EXPECT_EQ(ValueTraits<std::shared_ptr<Boxed>>::Unbox(Value(object)), object);
  EXPECT_EQ(ValueTraits<std::shared_ptr<Unrelated>>::Unbox(Value(object)), std::nullopt);
  // A target of type Value needs no conversion, so the boxed text comes back as it was.
  EXPECT_EQ(ValueTraits<Value>::Unbox(Value("any")), Value("any"));
}

}  // namespace
}  // namespace brenvik::reflection
