// Copyright 2026 The Brenvik Authors.
#include "core/reflection_utils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using brenvik::reflection::Access;
using brenvik::reflection::List;
using brenvik::reflection::MissingGetterError;
using brenvik::reflection::NullArgumentError;
using brenvik::reflection::ReflectionError;
using brenvik::reflection::Registry;
using brenvik::reflection::Type;
using brenvik::reflection::Value;
using brenvik::reflection::ValueTypeError;

// ---- Sample types ---------------------------------------------------------------------------

struct GetterFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The virtual destructor makes the type polymorphic, so the object behind an IReadable pointer can
// be identified at run time. The row that reads name_ through an interface pointer depends on
// this.
struct IReadable {
  virtual ~IReadable() = default;
};
// Dynamic initialization runs from top to bottom within one source file, so IReadable is declared
// before SampleBase, and SampleBase before Sample.
const Type& kReadableType = Registry::Declare<IReadable>("rutest.IReadable", [](auto&) {});

class SampleBase : public IReadable {
 public:
  std::string BaseTitle() const { return "base title"; }
  // As a static member its initializer has class access, which lets the lambda there take the
  // address of protected and private members.
  static const Type& kReflectedType;

 protected:
  std::string base_shared_ = "base shared";

 private:
  std::string base_secret_ = "base secret";
  static std::int32_t s_base_count_;
};
std::int32_t SampleBase::s_base_count_ = 7;

const Type& SampleBase::kReflectedType =
    Registry::Declare<SampleBase>("rutest.SampleBase", [](auto& type) {
      // The lambda's parameter has a dependent type, so the template keyword is needed for the
      // compiler to read the angle bracket as a template argument list. Lookups use the quoted
      // names, not the C++ identifiers: base_secret_ is found as "base_secret".
      type.template Implements<IReadable>()
          .Field("base_shared", &SampleBase::base_shared_, Access::kProtected)
          .Field("base_secret", &SampleBase::base_secret_, Access::kPrivate)
          .StaticField("s_base_count", &SampleBase::s_base_count_, Access::kPrivate)
          .Property("BaseTitle", &SampleBase::BaseTitle, Access::kPublic);
    });

class Sample : public SampleBase {
 public:
  std::string public_text = "public text";
  static std::string s_public;
  static const Type& kReflectedType;

  std::string PublicName() const { return name_; }
  void SetChild(std::shared_ptr<SampleBase> child) { child_ = std::move(child); }

 private:
  std::string SecretName() const { return "secret " + name_; }

  std::string name_ = "sample";
  std::optional<std::string> nothing_;  // holds none
  std::int32_t count_ = 3;
  std::vector<std::string> tags_ = {"a", "b"};
  // Declared as the base type, so a test can store either a plain SampleBase or a whole Sample
  // here and ask for it back as either one.
  std::shared_ptr<SampleBase> child_;
  // Const on purpose: the writer has to refuse it with an error even though its type is text.
  const std::string fixed_ = "fixed";

  static std::string s_label;
  static std::int32_t s_count;
  static std::int64_t s_big;
  static std::optional<std::string> s_nothing;
};
std::string Sample::s_public = "public static";
std::string Sample::s_label = "label";
std::int32_t Sample::s_count = 42;
// 2 to the power of 40 does not fit in 32 bits, so a read that narrowed the number would no longer
// equal the expected value.
std::int64_t Sample::s_big = std::int64_t{1} << 40;
std::optional<std::string> Sample::s_nothing;

const Type& Sample::kReflectedType = Registry::Declare<Sample>("rutest.Sample", [](auto& type) {
  // Besides the fields, the list holds one property for each way a getter can behave: a public and
  // a private member function, a lambda returning an object, one that throws, and a property with
  // no getter at all. Each static and instance field keeps its real access level, because the
  // readers filter on it.
  type.template Base<SampleBase>()
      .Field("public_text", &Sample::public_text, Access::kPublic)
      .Field("name_", &Sample::name_, Access::kPrivate)
      .Field("nothing_", &Sample::nothing_, Access::kPrivate)
      .Field("count_", &Sample::count_, Access::kPrivate)
      .Field("tags_", &Sample::tags_, Access::kPrivate)
      .Field("child_", &Sample::child_, Access::kPrivate)
      .Field("fixed_", &Sample::fixed_, Access::kPrivate)
      .StaticField("s_public", &Sample::s_public, Access::kPublic)
      .StaticField("s_label", &Sample::s_label, Access::kPrivate)
      .StaticField("s_count", &Sample::s_count, Access::kPrivate)
      .StaticField("s_big", &Sample::s_big, Access::kPrivate)
      .StaticField("s_nothing", &Sample::s_nothing, Access::kPrivate)
      .Property("PublicName", &Sample::PublicName, Access::kPublic)
      .Property("SecretName", &Sample::SecretName, Access::kPrivate)
      .Property(
          "Child", [](Sample& s) { return s.child_; }, Access::kPublic)
      .Property(
          "Failing", [](Sample&) -> std::string { throw GetterFailure("getter failed"); },
          Access::kPublic)
      .template PropertyWithoutGetter<std::string>("NoGetter", Access::kPublic);
});

// Shares no base with SampleBase, so asking for child_ as this type has to give none.
struct Unrelated {};
const Type& kUnrelatedType = Registry::Declare<Unrelated>("rutest.Unrelated", [](auto&) {});

// Every field of `sample` as its registry reads it, to show that a write changed nothing else.
std::vector<Value> Snapshot(const std::shared_ptr<Sample>& sample) {
  std::vector<Value> values;
  // Both types are walked so that base_shared and base_secret are in the snapshot as well. The
  // order is the same on every call, which lets two snapshots be compared element by element.
  for (const Type* type : {&Sample::kReflectedType, &SampleBase::kReflectedType}) {
    for (const auto& member : type->DeclaredMembers()) {
      // Properties must be skipped, as reading "Failing" would throw and "NoGetter" has nothing to
      // call. Static fields are left out too, so a test that cares about one has to compare it
      // separately.
      if (member.Kind() == brenvik::reflection::MemberKind::kInstanceField) {
        values.push_back(member.GetValue(sample));
      }
    }
  }
  return values;
}

// Results of the typed readers as Values, so one table holds every row.
Value AsValue(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }
Value AsValue(const std::optional<List>& list) { return list ? Value(*list) : Value(); }
// Takes the object results, whatever pointer type was asked for. The rows expect a null pointer to
// equal Value(), and a child read as IReadable to equal Value(child), so the comparison is about
// the object and not the static pointer type.
template <class U>
Value AsValue(const std::shared_ptr<U>& object) {
  return Value(object);
}

// ---- Reads ----------------------------------------------------------------------------------

TEST(ReflectionUtilsTest, ReadsFollowTheirFilterAndConvertToTReturn) {
  auto sample = std::make_shared<Sample>();
  // A plain SampleBase, not a Sample, so that reading child_ as the derived type fails. It also
  // serves as a subject of its own, where base_secret is found because the object's own type
  // declares it.
  auto child = std::make_shared<SampleBase>();
  sample->SetChild(child);
  std::shared_ptr<IReadable> as_interface = sample;
  const Type* type = &Sample::kReflectedType;
  using R = ReflectionUtils;

  struct Row {
    const char* what;
    // Deferred, so that the read runs inside the loop under the trace that names its row.
    std::function<Value()> read;
    Value expected;
  };
  // A lookup that finds nothing and a value of the wrong type both end as Value(), never as an
  // exception. Nothing is converted to text: count_ holds 3, yet reading it as a string gives
  // none, while reading it as Value gives 3. From a Sample, the base's protected base_shared is
  // found but its private base_secret is not. Static fields are looked up on the given type alone,
  // so s_base_count is none on Sample and 7 on SampleBase.
  const Row rows[] = {
      // Non-public instance fields.
      {"private text",
       [&] { return AsValue(R::GetPrivateFieldValue<std::string>(sample, "name_")); },
       Value("sample")},
      {"field holding none",
       [&] { return AsValue(R::GetPrivateFieldValue<std::string>(sample, "nothing_")); }, Value()},
      {"missing field",
       [&] { return AsValue(R::GetPrivateFieldValue<std::string>(sample, "missing")); }, Value()},
      {"name is case-sensitive",
       [&] { return AsValue(R::GetPrivateFieldValue<std::string>(sample, "Name_")); }, Value()},
      {"public field",
       [&] { return AsValue(R::GetPrivateFieldValue<std::string>(sample, "public_text")); },
       Value()},
      {"static field",
       [&] { return AsValue(R::GetPrivateFieldValue<std::string>(sample, "s_label")); }, Value()},
      {"property",
       [&] { return AsValue(R::GetPrivateFieldValue<std::string>(sample, "SecretName")); },
       Value()},
      {"text as list", [&] { return AsValue(R::GetPrivateFieldValue<List>(sample, "name_")); },
       Value()},
      {"list as list", [&] { return AsValue(R::GetPrivateFieldValue<List>(sample, "tags_")); },
       Value(List{Value("a"), Value("b")})},
      {"list as text",
       [&] { return AsValue(R::GetPrivateFieldValue<std::string>(sample, "tags_")); }, Value()},
      {"number as text",
       [&] { return AsValue(R::GetPrivateFieldValue<std::string>(sample, "count_")); }, Value()},
      {"number as Value", [&] { return R::GetPrivateFieldValue<Value>(sample, "count_"); },
       Value(3)},
      {"object as its type",
       [&] { return AsValue(R::GetPrivateFieldValue<SampleBase>(sample, "child_")); },
       Value(child)},
      {"object as interface",
       [&] { return AsValue(R::GetPrivateFieldValue<IReadable>(sample, "child_")); }, Value(child)},
      {"object as derived type",
       [&] { return AsValue(R::GetPrivateFieldValue<Sample>(sample, "child_")); }, Value()},
      {"object as unrelated",
       [&] { return AsValue(R::GetPrivateFieldValue<Unrelated>(sample, "child_")); }, Value()},
      {"object as text",
       [&] { return AsValue(R::GetPrivateFieldValue<std::string>(sample, "child_")); }, Value()},
      {"base private",
       [&] { return AsValue(R::GetPrivateFieldValue<std::string>(sample, "base_secret")); },
       Value()},
      {"base protected",
       [&] { return AsValue(R::GetPrivateFieldValue<std::string>(sample, "base_shared")); },
       Value("base shared")},
      {"base private on a base object",
       [&] { return AsValue(R::GetPrivateFieldValue<std::string>(child, "base_secret")); },
       Value("base secret")},
      {"run-time type of an interface pointer",
       [&] { return AsValue(R::GetPrivateFieldValue<std::string>(as_interface, "name_")); },
       Value("sample")},
      {"subject that is not an object",
       [&] { return AsValue(R::GetPrivateFieldValue<std::string>(Value("name_"), "name_")); },
       Value()},
      // Public instance properties.
      {"public property",
       [&] { return AsValue(R::GetPublicPropertyValue<std::string>(sample, "PublicName")); },
       Value("sample")},
      {"non-public property",
       [&] { return AsValue(R::GetPublicPropertyValue<std::string>(sample, "SecretName")); },
       Value()},
      {"base public property",
       [&] { return AsValue(R::GetPublicPropertyValue<std::string>(sample, "BaseTitle")); },
       Value("base title")},
      {"field via property reader",
       [&] { return AsValue(R::GetPublicPropertyValue<std::string>(sample, "public_text")); },
       Value()},
      {"missing property",
       [&] { return AsValue(R::GetPublicPropertyValue<std::string>(sample, "Missing")); }, Value()},
      {"object property as interface",
       [&] { return AsValue(R::GetPublicPropertyValue<IReadable>(sample, "Child")); },
       Value(child)},
      {"property of another type",
       [&] { return AsValue(R::GetPublicPropertyValue<List>(sample, "PublicName")); }, Value()},
      // Non-public static fields of the type itself.
      {"static text", [&] { return AsValue(R::GetStaticValue<std::string>(type, "s_label")); },
       Value("label")},
      {"static number untyped", [&] { return R::GetStaticValue(type, "s_count"); }, Value(42)},
      {"static 64-bit number untyped", [&] { return R::GetStaticValue(type, "s_big"); },
       Value(std::int64_t{1} << 40)},
      {"static number as text",
       [&] { return AsValue(R::GetStaticValue<std::string>(type, "s_count")); }, Value()},
      {"static holding none", [&] { return R::GetStaticValue(type, "s_nothing"); }, Value()},
      {"instance field via static reader", [&] { return R::GetStaticValue(type, "name_"); },
       Value()},
      {"public static", [&] { return R::GetStaticValue(type, "s_public"); }, Value()},
      {"static of a base", [&] { return R::GetStaticValue(type, "s_base_count"); }, Value()},
      {"static on its own type",
       [&] { return R::GetStaticValue(&SampleBase::kReflectedType, "s_base_count"); }, Value(7)},
      {"missing static", [&] { return R::GetStaticValue(type, "s_missing"); }, Value()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.read(), row.expected);
  }
}

TEST(ReflectionUtilsTest, ObjectResultPointsAtTheRequestedPart) {
  auto sample = std::make_shared<Sample>();
  // A full Sample this time, so the request for the derived type succeeds where the table above,
  // with a plain SampleBase, expects none.
  auto child = std::make_shared<Sample>();
  sample->SetChild(child);
  std::shared_ptr<IReadable> readable =
      ReflectionUtils::GetPrivateFieldValue<IReadable>(sample, "child_");
  // Compares addresses after the cast to the interface, so the result must point at the IReadable
  // part of the child and not just at the start of some object.
  EXPECT_EQ(readable.get(), static_cast<IReadable*>(child.get()));
  std::shared_ptr<Sample> derived = ReflectionUtils::GetPrivateFieldValue<Sample>(sample, "child_");
  EXPECT_EQ(derived, child);  // the field is declared as the base; the object is a Sample
  EXPECT_EQ(derived->PublicName(), "sample");
}

// ---- Errors ---------------------------------------------------------------------------------

TEST(ReflectionUtilsTest, NullSubjectTypeOrNameIsAnError) {
  auto sample = std::make_shared<Sample>();
  const Type* type = &Sample::kReflectedType;
  // A typed null pointer reaches the name parameter by another conversion than the literal nullptr
  // or std::nullopt, so all three forms have their own row.
  const char* null_text = nullptr;
  using R = ReflectionUtils;
  struct Row {
    const char* what;
    std::function<void()> call;
  };
  // Null arguments throw, unlike names that are merely not found, which give none. The last row
  // combines a null subject with a missing field: the null must win, so the subject has to be
  // checked before the lookup can end quietly. A type name that was never declared counts as a
  // null type.
  const Row rows[] = {
      {"field: null Value", [&] { R::GetPrivateFieldValue<std::string>(Value(), "name_"); }},
      {"field: null pointer",
       [&] { R::GetPrivateFieldValue<std::string>(std::shared_ptr<Sample>(), "name_"); }},
      {"field: nullptr name", [&] { R::GetPrivateFieldValue<std::string>(sample, nullptr); }},
      {"field: nullopt name", [&] { R::GetPrivateFieldValue<std::string>(sample, std::nullopt); }},
      {"field: null const char*", [&] { R::GetPrivateFieldValue<std::string>(sample, null_text); }},
      {"property: null subject",
       [&] { R::GetPublicPropertyValue<std::string>(Value(), "PublicName"); }},
      {"property: null name", [&] { R::GetPublicPropertyValue<std::string>(sample, nullptr); }},
      {"static: null type", [&] { R::GetStaticValue<std::string>(nullptr, "s_label"); }},
      {"static untyped: null type", [&] { R::GetStaticValue(nullptr, "s_label"); }},
      {"static: undeclared type",
       [&] { R::GetStaticValue(Registry::FindByName("rutest.Nope"), "s_label"); }},
      {"static: null name", [&] { R::GetStaticValue(type, std::nullopt); }},
      {"writer: null subject", [&] { R::SetPrivateFieldValue(Value(), "name_", "x"); }},
      {"writer: null name", [&] { R::SetPrivateFieldValue(sample, nullptr, "x"); }},
      {"writer: null subject, missing field",
       [&] { R::SetPrivateFieldValue(Value(), "missing", "x"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_THROW(row.call(), NullArgumentError);
  }
}

// Caught by hand because EXPECT_THROW checks the type but not the text. The walk tests further
// down expect this same message, as the walk passes it on unchanged.
TEST(ReflectionUtilsTest, ErrorMessageNamesTheOperation) {
  try {
    ReflectionUtils::GetPrivateFieldValue<std::string>(Value(), "name_");
    // Reached only when the call returns normally; without it a missing exception would let the
    // test pass.
    ADD_FAILURE() << "no exception";
  } catch (const NullArgumentError& error) {
    EXPECT_STREQ(error.what(), "GetPrivateFieldValue: subject is null");
  }
}

// The getter's own exception type must arrive unwrapped, so the handler names GetterFailure and
// not a reflection error.
TEST(ReflectionUtilsTest, GetterErrorsPassToTheCaller) {
  auto sample = std::make_shared<Sample>();
  try {
    ReflectionUtils::GetPublicPropertyValue<std::string>(sample, "Failing");
    ADD_FAILURE() << "no exception";
  } catch (const GetterFailure& error) {
    EXPECT_STREQ(error.what(), "getter failed");
  }
  // A property that exists but cannot be read is an error, whereas a property that does not exist
  // gives none.
  EXPECT_THROW(ReflectionUtils::GetPublicPropertyValue<std::string>(sample, "NoGetter"),
               MissingGetterError);
}

// ---- Writer ---------------------------------------------------------------------------------

TEST(ReflectionUtilsTest, WriterSetsNonPublicFields) {
  auto sample = std::make_shared<Sample>();
  // PublicName returns name_ directly, so this check does not rely on the reader to prove the
  // write.
  ReflectionUtils::SetPrivateFieldValue(sample, "name_", "renamed");
  EXPECT_EQ(sample->PublicName(), "renamed");

  ReflectionUtils::SetPrivateFieldValue(sample, "nothing_", "something");
  EXPECT_EQ(ReflectionUtils::GetPrivateFieldValue<std::string>(sample, "nothing_"), "something");
  // Clearing works here because nothing_ is an optional. The same call on name_, a plain string,
  // is rejected in a later test.
  ReflectionUtils::SetPrivateFieldValue(sample, "nothing_", std::nullopt);
  EXPECT_EQ(ReflectionUtils::GetPrivateFieldValue<std::string>(sample, "nothing_"), std::nullopt);

  // A protected field of a base is found from the derived object, so it is written.
  ReflectionUtils::SetPrivateFieldValue(sample, "base_shared", "changed");
  EXPECT_EQ(ReflectionUtils::GetPrivateFieldValue<std::string>(sample, "base_shared"), "changed");
}

TEST(ReflectionUtilsTest, WriterOnAFieldItDoesNotFindChangesNothing) {
  auto sample = std::make_shared<Sample>();
  const std::vector<Value> before = Snapshot(sample);
  // s_label is static and therefore not in the snapshot, so its text is kept here and compared
  // after the loop.
  const std::string before_label =
      *ReflectionUtils::GetStaticValue<std::string>(&Sample::kReflectedType, "s_label");
  // Each name misses for its own reason: no such field, different case, public access, private to
  // the base, static, and finally two properties. All of them must be ignored without an
  // exception.
  for (const char* name :
       {"missing", "Name_", "public_text", "base_secret", "s_label", "PublicName", "SecretName"}) {
    SCOPED_TRACE(name);
    EXPECT_NO_THROW(ReflectionUtils::SetPrivateFieldValue(sample, name, "changed"));
    EXPECT_EQ(Snapshot(sample), before);
  }
  EXPECT_EQ(*ReflectionUtils::GetStaticValue<std::string>(&Sample::kReflectedType, "s_label"),
            before_label);
  // A text value is not null, so it is treated as a subject without fields and ignored, while
  // Value() would throw.
  EXPECT_NO_THROW(ReflectionUtils::SetPrivateFieldValue(Value("text"), "name_", "changed"));
}

TEST(ReflectionUtilsTest, WriterRejectsFieldsThatCannotHoldTheText) {
  auto sample = std::make_shared<Sample>();
  const std::vector<Value> before = Snapshot(sample);
  // Once the field is found, a type mismatch throws instead of being ignored. The text is not
  // parsed either: "12" looks like a number but is still refused for count_.
  EXPECT_THROW(ReflectionUtils::SetPrivateFieldValue(sample, "count_", "12"), ValueTypeError);
  EXPECT_THROW(ReflectionUtils::SetPrivateFieldValue(sample, "tags_", "a"), ValueTypeError);
  EXPECT_THROW(ReflectionUtils::SetPrivateFieldValue(sample, "child_", "a"), ValueTypeError);
  // A plain text field cannot hold none.
  EXPECT_THROW(ReflectionUtils::SetPrivateFieldValue(sample, "name_", std::nullopt),
               ValueTypeError);
  EXPECT_THROW(ReflectionUtils::SetPrivateFieldValue(sample, "fixed_", "x"), ReflectionError);
  // One comparison covers the five refused writes, so none of them may have changed a field before
  // throwing.
  EXPECT_EQ(Snapshot(sample), before);
}

// ---- The content updater's walk -------------------------------------------------------------
//
// A small model of what the content catalog system keeps: its running instance in a non-public
// static member of its entry class, a non-public list of loaded catalogs, a public property
// giving each catalog's hash location, and the location's non-public name and address.

struct IModelLocation {
  // Polymorphic for the same reason as IReadable: the walk holds locations by this interface, but
  // the name and address are declared on ModelLocation.
  virtual ~IModelLocation() = default;
};

class ModelLocation : public IModelLocation {
 public:
  ModelLocation(std::optional<std::string> name, std::optional<std::string> address)
      : name_(std::move(name)), address_(std::move(address)) {}
  static const Type& kReflectedType;

 private:
  // Optional, so that tests can build a location that lacks its name or its address.
  std::optional<std::string> name_;
  std::optional<std::string> address_;
};
const Type& kModelLocationInterface =
    Registry::Declare<IModelLocation>("rutest.IModelLocation", [](auto&) {});
const Type& ModelLocation::kReflectedType =
    Registry::Declare<ModelLocation>("rutest.ModelLocation", [](auto& type) {
      type.template Implements<IModelLocation>()
          .Field("internal_name", &ModelLocation::name_, Access::kPrivate)
          .Field("internal_address", &ModelLocation::address_, Access::kPrivate);
    });

class ModelCatalog {
 public:
  // The location may be null, and one failure row relies on that.
  explicit ModelCatalog(std::shared_ptr<IModelLocation> hash) : hash_(std::move(hash)) {}
  std::shared_ptr<IModelLocation> HashLocation() const { return hash_; }
  static const Type& kReflectedType;

 private:
  std::shared_ptr<IModelLocation> hash_;
};
const Type& ModelCatalog::kReflectedType =
    Registry::Declare<ModelCatalog>("rutest.ModelCatalog", [](auto& type) {
      // Only the property is registered, not hash_, so the walk has to go through the getter.
      type.Property("HashLocation", &ModelCatalog::HashLocation, Access::kPublic);
    });

class ModelRuntime {
 public:
  explicit ModelRuntime(std::vector<std::shared_ptr<ModelCatalog>> loaded)
      : loaded_(std::move(loaded)) {}
  static const Type& kReflectedType;

 private:
  // The walk reads this vector as a List whose elements are Values, each then used as the subject
  // of the next read.
  std::vector<std::shared_ptr<ModelCatalog>> loaded_;
};
const Type& ModelRuntime::kReflectedType = Registry::Declare<ModelRuntime>(
    "rutest.ModelRuntime",
    [](auto& type) { type.Field("loaded_catalogs", &ModelRuntime::loaded_, Access::kPrivate); });

class ModelEntry {
 public:
  static void SetRunning(std::shared_ptr<ModelRuntime> running) { s_running_ = std::move(running); }
  static const Type& kReflectedType;

 private:
  // Shared by all tests in the process, so whatever one test stores stays until it is replaced or
  // cleared.
  static std::shared_ptr<ModelRuntime> s_running_;
};
std::shared_ptr<ModelRuntime> ModelEntry::s_running_;
const Type& ModelEntry::kReflectedType = Registry::Declare<ModelEntry>(
    "rutest.ModelEntry",
    [](auto& type) { type.StaticField("s_running", &ModelEntry::s_running_, Access::kPrivate); });

constexpr const char* kMainHashKey = "MainCatalogHash";

// Both strings empty means that the walk finished without a match, which is not a failure.
struct WalkResult {
  std::string location;
  std::string error;  // empty when nothing failed
};

// The walk as the content updater does it: every failure ends it with the failure's message.
WalkResult FindRemoteLocation() {
  try {
    // With no running instance this read returns a null Value and does not throw. The failure
    // comes from the next read, which is why its message names GetPrivateFieldValue.
    Value instance =
        ReflectionUtils::GetStaticValue(Registry::FindByName("rutest.ModelEntry"), "s_running");
    std::optional<List> catalogs =
        ReflectionUtils::GetPrivateFieldValue<List>(instance, "loaded_catalogs");
    // The typed reader gives none for a missing field and for a wrong type alike, so this must be
    // tested before the list is dereferenced.
    if (!catalogs) throw std::runtime_error("no list of loaded catalogs");
    for (const Value& catalog : *catalogs) {
      // A catalog without a location gives a null pointer here, and the name read below then
      // throws for its null subject.
      std::shared_ptr<IModelLocation> hash =
          ReflectionUtils::GetPublicPropertyValue<IModelLocation>(catalog, "HashLocation");
      std::optional<std::string> name =
          ReflectionUtils::GetPrivateFieldValue<std::string>(hash, "internal_name");
      // Checked before the comparison, so a nameless location ends the walk even if a matching
      // catalog comes later.
      if (!name) throw std::runtime_error("location without a name");
      // The address is read only after a match, so another catalog's missing address does no harm.
      if (*name != kMainHashKey) continue;
      std::optional<std::string> address =
          ReflectionUtils::GetPrivateFieldValue<std::string>(hash, "internal_address");
      if (!address) throw std::runtime_error("location without an address");
      std::size_t slash = address->rfind('/');
      // Without this check npos + 1 would wrap to 0 and substr would return an empty string, which
      // looks just like no match.
      if (slash == std::string::npos) throw std::runtime_error("address without a slash");
      // Keeps the slash: in "a/b.hash" it is at index 1, so the first 2 characters, "a/", are
      // returned.
      return {address->substr(0, slash + 1), ""};
    }
    return {"", ""};
  } catch (const std::exception& error) {
    return {"", error.what()};
  }
}

class ContentUpdaterWalkTest : public ::testing::Test {
 protected:
  // Drops the static instance, so no catalogs leak into the next test.
  void TearDown() override { ModelEntry::SetRunning(nullptr); }

  static std::shared_ptr<ModelCatalog> Catalog(std::optional<std::string> name,
                                               std::optional<std::string> address) {
    return std::make_shared<ModelCatalog>(
        std::make_shared<ModelLocation>(std::move(name), std::move(address)));
  }
  static void Load(std::vector<std::shared_ptr<ModelCatalog>> catalogs) {
    ModelEntry::SetRunning(std::make_shared<ModelRuntime>(std::move(catalogs)));
  }
};

TEST_F(ContentUpdaterWalkTest, FindsTheMainCatalogsHashFolder) {
  // The first entry must be skipped, and the last two both match, so the result shows that the
  // order of loading decides.
  Load({Catalog("OtherHash", "http://cdn/other/catalog.hash"),
        Catalog(kMainHashKey, "http://cdn/content/Android/catalog_Kestrel.hash"),
        Catalog(kMainHashKey, "http://cdn/second/catalog.hash")});
  WalkResult result = FindRemoteLocation();
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.location, "http://cdn/content/Android/");  // the first match ends the search
}

TEST_F(ContentUpdaterWalkTest, NoMatchingOrNoCatalogAnswersEmptyWithoutError) {
  // An empty vector is still a list, so the second case must not end with the missing list error.
  for (auto catalogs :
       {std::vector<std::shared_ptr<ModelCatalog>>{Catalog("OtherHash", "http://cdn/a/b.hash")},
        std::vector<std::shared_ptr<ModelCatalog>>{}}) {
    Load(catalogs);
    WalkResult result = FindRemoteLocation();
    EXPECT_EQ(result.location, "");
    EXPECT_EQ(result.error, "");
  }
}

TEST_F(ContentUpdaterWalkTest, FailuresEndTheWalkWithAMessage) {
  struct Row {
    const char* what;
    std::function<void()> load;
    std::string error;
  };
  // The first two rows expect the same text from different steps: one fails on the null instance,
  // the other on the null location.
  const Row rows[] = {
      {"no running instance", [] { ModelEntry::SetRunning(nullptr); },
       "GetPrivateFieldValue: subject is null"},
      {"catalog without a hash location before the main one",
       [] {
         // The broken catalog stands before a valid main one, so an empty location proves that the
         // walk stopped instead of moving on.
         Load({std::make_shared<ModelCatalog>(nullptr),
               Catalog(kMainHashKey, "http://cdn/a/b.hash")});
       },
       "GetPrivateFieldValue: subject is null"},
      {"location without a name", [] { Load({Catalog(std::nullopt, "http://cdn/a/b.hash")}); },
       "location without a name"},
      {"main location without an address", [] { Load({Catalog(kMainHashKey, std::nullopt)}); },
       "location without an address"},
      {"address without a slash", [] { Load({Catalog(kMainHashKey, "catalog.hash")}); },
       "address without a slash"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Must run before the walk, as it replaces the static state left by the previous row.
    row.load();
    WalkResult result = FindRemoteLocation();
    EXPECT_EQ(result.location, "");
    EXPECT_EQ(result.error, row.error);
  }
}

}  // namespace
