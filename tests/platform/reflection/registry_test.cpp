// Copyright 2026 The Brenvik Authors.
#include "platform/reflection/registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brenvik::reflection {
namespace {

// Checks a run-time type registry on a small class family whose layout and member names are chosen
// to expose mistakes. Static initialisers declare the types, giving the registry member pointers
// and an access level for each member. The tests then look types and members up, wrap objects in
// ObjectRef, and read and write through Member with Value as the common currency. The declared
// types are shared by the tests, and the registry keeps them for the whole process, so tests that
// declare further types use local classes and names of their own.
constexpr Binding kNonPublicInstance = Binding::kInstance | Binding::kNonPublic;
constexpr Binding kPublicInstance = Binding::kInstance | Binding::kPublic;
constexpr Binding kNonPublicStatic = Binding::kStatic | Binding::kNonPublic;
constexpr Binding kPublicStatic = Binding::kStatic | Binding::kPublic;

// Interfaces: INamed is a plain base, IThing a virtual one (reached along two paths).
struct IThing {
  // The virtual destructor makes the type polymorphic, which lets the run-time type of an object
  // be found from an IThing pointer.
  virtual ~IThing() = default;
};
// Inheritance is virtual so that a Dog, which reaches IThing through both Animal and INamed, holds
// a single IThing part. With two parts, converting Dog to IThing would be ambiguous and would not
// compile.
struct INamed : virtual IThing {
  virtual std::string Nickname() const = 0;
};

// Something in front of Animal in Dog's layout, so that Dog's Animal part does not start at
// the complete object's address and every missing pointer adjustment shows.
struct Padding {
  // The virtual destructor matters for the layout as well: under the Itanium C++ ABI a first base
  // without virtual functions would give up the front of the object to Animal, and the offset the
  // tests rely on would be gone.
  virtual ~Padding() = default;
  std::int64_t pad[4] = {1, 2, 3, 4};
};

// A type unknown to the registry, so catching it by this exact type shows that the exception was
// not replaced on the way out.
struct GetterFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Offers instance and static members at differing access levels, plus a const field, so that
// lookups can be tried with matching and non-matching flags. kReflectedType is a member because
// its initialiser needs access to the private fields.
class Animal : public virtual IThing {
 public:
  std::string public_note = "public note";
  std::string Title() const { return "animal " + secret_; }
  static std::string s_public_static;

  // Registered in the static member's initialiser, which may name private members.
  static const Type& kReflectedType;

 protected:
  std::string shared_ = "shared";
  static std::int32_t s_protected_static;

 private:
  std::string secret_ = "animal secret";
  const std::string fixed_ = "fixed";
  std::int32_t legs_ = 4;
  static std::int32_t s_count;
};
std::string Animal::s_public_static = "public static";
std::int32_t Animal::s_protected_static = 5;
std::int32_t Animal::s_count = 12;

// Runs during static initialisation, before main starts the tests. Only addresses of members are
// handed over here, and no value is read until a test asks for one.
const Type& Animal::kReflectedType = Registry::Declare<Animal>("Animal", [](auto& type) {
  // The parameter is auto, so its type is dependent, and a member template called with explicit
  // arguments needs the template keyword. The access given to a registration is what lookups go
  // by, not the C++ access: the public function Title is registered a second time as the private
  // HiddenTitle.
  type.template Implements<IThing>()
      .Field("public_note", &Animal::public_note, Access::kPublic)
      .Field("shared", &Animal::shared_, Access::kProtected)
      .Field("secret", &Animal::secret_, Access::kPrivate)
      .Field("fixed", &Animal::fixed_, Access::kPrivate)
      .Field("legs", &Animal::legs_, Access::kPrivate)
      .StaticField("s_public_static", &Animal::s_public_static, Access::kPublic)
      .StaticField("s_protected_static", &Animal::s_protected_static, Access::kProtected)
      .StaticField("s_count", &Animal::s_count, Access::kPrivate)
      .Property("Title", &Animal::Title, Access::kPublic)
      .Property("HiddenTitle", &Animal::Title, Access::kPrivate);
});

// The order of the bases is part of the test: Padding comes first so that Animal and INamed start
// at non-zero offsets. The fields cover the shapes a Value must carry: plain text, optional text,
// an object and a list of objects.
class Dog : public Padding, public Animal, public INamed {
 public:
  std::string Nickname() const override { return name_; }
  static const Type& kReflectedType;

  std::string name_ = "Rex";
  std::optional<std::string> owner_;
  std::shared_ptr<Animal> friend_;
  std::vector<std::shared_ptr<IThing>> toys_;
  static std::string s_dog_static;
};
std::string Dog::s_dog_static = "dog static";

const Type& Dog::kReflectedType = Registry::Declare<Dog>("Dog", [](auto& type) {
  // Base names the single parent whose members are inherited, while Implements adds an interface,
  // which counts for conversions but not for member lookup. Padding is left out on purpose, so the
  // registry knows nothing of that base. The fields are public in C++ but registered as private.
  // WriteOnly has no getter to deduce its type from, so the type is given explicitly.
  type.template Base<Animal>()
      .template Implements<INamed>()
      .Field("name", &Dog::name_, Access::kPrivate)
      .Field("owner", &Dog::owner_, Access::kPrivate)
      .Field("friend", &Dog::friend_, Access::kPrivate)
      .Field("toys", &Dog::toys_, Access::kPrivate)
      // Same name as Animal's private field: a derived object sees its own.
      .Field("secret", &Dog::name_, Access::kPrivate)
      .StaticField("s_dog_static", &Dog::s_dog_static, Access::kPrivate)
      .Property("Nickname", &Dog::Nickname, Access::kPublic)
      .Property(
          "Throws", [](Dog&) -> std::string { throw GetterFailure("getter failed"); },
          Access::kPublic)
      .template PropertyWithoutGetter<std::string>("WriteOnly", Access::kPublic);
});

// The interfaces are declared after Animal and Dog, which already refer to them. Declare must
// therefore accept a base or interface that is not registered yet and look it up only when it is
// used.
const Type& kThingType = Registry::Declare<IThing>("IThing", [](auto&) {});
const Type& kNamedType =
    Registry::Declare<INamed>("INamed", [](auto& type) { type.template Implements<IThing>(); });

// Lookup by C++ type ignores const, while lookup by name is case-sensitive. An undeclared type
// gives null even when it is a base of a declared one.
TEST(RegistryTest, FindsDeclaredTypesByCppTypeAndName) {
  EXPECT_EQ(Registry::Find<Dog>(), &Dog::kReflectedType);
  EXPECT_EQ(Registry::Find<const Dog>(), &Dog::kReflectedType);
  EXPECT_EQ(Registry::FindByName("Dog"), &Dog::kReflectedType);
  EXPECT_EQ(Registry::FindByName("dog"), nullptr);
  EXPECT_EQ(Registry::Find<Padding>(), nullptr);
  EXPECT_EQ(Dog::kReflectedType.BaseType(), &Animal::kReflectedType);
  EXPECT_EQ(Animal::kReflectedType.BaseType(), nullptr);
  // Only directly declared interfaces are listed. IThing, which Dog reaches through INamed and
  // Animal, does not appear.
  EXPECT_EQ(Dog::kReflectedType.Interfaces(), std::vector<const Type*>{&kNamedType});
}

TEST(RegistryTest, ObjectKnowsItsRunTimeTypeThroughABasePointer) {
  // The references are built from three static types, two of which point into the middle of the
  // object. Type and address must still be those of the complete Dog, since later conversions
  // start from that address.
  auto dog = std::make_shared<Dog>();
  std::shared_ptr<Animal> as_animal = dog;
  std::shared_ptr<IThing> as_thing = dog;
  for (const ObjectRef& ref : {ObjectRef(dog), ObjectRef(as_animal), ObjectRef(as_thing)}) {
    EXPECT_EQ(ref.GetType(), &Dog::kReflectedType);
    EXPECT_EQ(ref.Address(), static_cast<void*>(dog.get()));
  }
}

TEST(RegistryTest, ConversionsAdjustPointersAlongEveryBase) {
  auto dog = std::make_shared<Dog>();
  // Starting from the INamed part means a conversion has to go back to the complete object before
  // it can reach the other parts.
  ObjectRef ref{std::shared_ptr<INamed>(dog)};
  EXPECT_EQ(ref.As<Dog>().get(), dog.get());
  EXPECT_EQ(ref.As<Animal>().get(), static_cast<Animal*>(dog.get()));
  EXPECT_EQ(ref.As<INamed>().get(), static_cast<INamed*>(dog.get()));
  EXPECT_EQ(ref.As<IThing>().get(), static_cast<IThing*>(dog.get()));
  // Guards the test itself: if the Animal part began at the object's own address, a missing
  // adjustment would give the same pointer and the checks above would prove nothing.
  EXPECT_NE(static_cast<void*>(ref.As<Animal>().get()), static_cast<void*>(dog.get()));
  EXPECT_EQ(ref.As<INamed>()->Nickname(), "Rex");
  EXPECT_EQ(ref.As<Padding>(), nullptr);  // a C++ base that was never declared

  EXPECT_TRUE(Dog::kReflectedType.IsAssignableTo(Animal::kReflectedType));
  EXPECT_TRUE(Dog::kReflectedType.IsAssignableTo(kThingType));  // through Animal and INamed
  EXPECT_FALSE(Animal::kReflectedType.IsAssignableTo(Dog::kReflectedType));
  EXPECT_FALSE(Animal::kReflectedType.IsAssignableTo(kNamedType));

  // Here the complete object really is an Animal, so asking for a derived type or for an interface
  // it lacks yields null instead of an exception.
  auto animal = std::make_shared<Animal>();
  EXPECT_EQ(ObjectRef(animal).As<Dog>(), nullptr);
  EXPECT_EQ(ObjectRef(animal).As<INamed>(), nullptr);
}

TEST(RegistryTest, LookupFollowsInheritanceRules) {
  // One lookup and its expected outcome. Comparing the declaring type, not just success, tells an
  // inherited member from one of the same name declared lower down.
  struct Row {
    const Type* type;
    const char* name;
    Binding flags;
    bool property;
    const Type* declared_by;  // null: not found
  };
  const Type* animal = &Animal::kReflectedType;
  const Type* dog = &Dog::kReflectedType;
  // Flags must name both a kind, instance or static, and an access level, and a member is found
  // only if it matches on both. For example, "legs" is private but not static, so kNonPublicStatic
  // misses it. Dog finds "shared" in Animal because protected members are inherited, but not
  // "legs", which is private there.
  const Row rows[] = {
      // Own members, by kind and access.
      {animal, "secret", kNonPublicInstance, false, animal},
      {animal, "shared", kNonPublicInstance, false, animal},
      {animal, "public_note", kNonPublicInstance, false, nullptr},
      {animal, "public_note", kPublicInstance, false, animal},
      {animal, "secret", kPublicInstance, false, nullptr},
      {animal, "Secret", kNonPublicInstance, false, nullptr},  // case-sensitive
      {animal, "Title", kNonPublicInstance, false, nullptr},   // a property is not a field
      {animal, "Title", kPublicInstance, true, animal},
      {animal, "HiddenTitle", kPublicInstance, true, nullptr},
      {animal, "HiddenTitle", kNonPublicInstance, true, animal},
      {animal, "secret", kNonPublicInstance, true, nullptr},  // a field is not a property
      {animal, "s_count", kNonPublicStatic, false, animal},
      {animal, "s_count", kNonPublicInstance, false, nullptr},
      {animal, "legs", kNonPublicStatic, false, nullptr},
      {animal, "s_public_static", kNonPublicStatic, false, nullptr},
      {animal, "s_public_static", kPublicStatic, false, animal},
      // Inherited: public and protected instance members yes, private ones and statics no.
      {dog, "shared", kNonPublicInstance, false, animal},
      {dog, "legs", kNonPublicInstance, false, nullptr},
      {dog, "public_note", kPublicInstance, false, animal},
      {dog, "Title", kPublicInstance, true, animal},
      {dog, "HiddenTitle", kNonPublicInstance, true, nullptr},
      {dog, "s_count", kNonPublicStatic, false, nullptr},
      {dog, "s_protected_static", kNonPublicStatic, false, nullptr},
      {dog, "s_public_static", kPublicStatic, false, nullptr},
      {dog, "s_dog_static", kNonPublicStatic, false, dog},
      // Asking for instance and static members at once still inherits no static.
      {animal, "s_count", kNonPublicStatic | Binding::kInstance, false, animal},
      {dog, "s_protected_static", kNonPublicStatic | Binding::kInstance, false, nullptr},
      {dog, "shared", kNonPublicStatic | Binding::kInstance, false, animal},
      // The most derived declaration wins.
      {dog, "secret", kNonPublicInstance, false, dog},
      // Interfaces take no part in lookups; incomplete flags find nothing.
      {dog, "Nickname", kPublicInstance, true, dog},
      {dog, "secret", Binding::kNonPublic, false, nullptr},
      {dog, "secret", Binding::kInstance, false, nullptr},
  };
  for (const Row& row : rows) {
    // The trace names type, member and whether a property was asked for, since many rows share the
    // same member name.
    SCOPED_TRACE(row.type->Name() + "." + row.name + (row.property ? " (property)" : ""));
    const Member* member = row.property ? row.type->FindProperty(row.name, row.flags)
                                        : row.type->FindField(row.name, row.flags);
    if (row.declared_by == nullptr) {
      EXPECT_EQ(member, nullptr);
    } else {
      ASSERT_NE(member, nullptr);
      // Types are compared by address, which works because Declare returns a reference to the one
      // registered object.
      EXPECT_EQ(&member->DeclaringType(), row.declared_by);
      EXPECT_EQ(member->Name(), row.name);
    }
  }
}

TEST(RegistryTest, MembersDescribeThemselves) {
  const Member* legs = Animal::kReflectedType.FindField("legs", kNonPublicInstance);
  ASSERT_NE(legs, nullptr);
  EXPECT_EQ(legs->Kind(), MemberKind::kInstanceField);
  EXPECT_EQ(legs->GetAccess(), Access::kPrivate);
  // Kinds are exact about integer width: a 32-bit field reports kInt32, and the write checks
  // depend on that.
  EXPECT_EQ(legs->DeclaredKind(), ValueKind::kInt32);
  EXPECT_TRUE(legs->CanWrite());
  const Member* toys = Dog::kReflectedType.FindField("toys", kNonPublicInstance);
  ASSERT_NE(toys, nullptr);
  EXPECT_EQ(toys->DeclaredKind(), ValueKind::kList);
  const Member* owner = Dog::kReflectedType.FindField("owner", kNonPublicInstance);
  ASSERT_NE(owner, nullptr);
  // An optional string reports the same kind as a plain one, so DeclaredKind does not tell whether
  // a field accepts none.
  EXPECT_EQ(owner->DeclaredKind(), ValueKind::kText);
  const Member* title = Animal::kReflectedType.FindProperty("Title", kPublicInstance);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->Kind(), MemberKind::kInstanceProperty);
  EXPECT_TRUE(title->HasGetter());
  EXPECT_FALSE(title->CanWrite());
  // Five instance fields, three static fields and two properties. Interfaces are not counted as
  // members.
  EXPECT_EQ(Animal::kReflectedType.DeclaredMembers().size(), 10u);
}

TEST(RegistryTest, ReadsReachTheDeclaringPartOfTheObject) {
  auto dog = std::make_shared<Dog>();
  dog->owner_ = "Ann";
  dog->friend_ = std::make_shared<Animal>();
  // The null element is there to show that a list keeps its length and turns a null pointer into
  // an empty Value.
  dog->toys_ = {std::make_shared<Animal>(), nullptr};
  ObjectRef ref(dog);
  const Type& type = *ref.GetType();
  // The field is found through Dog but lives in Animal, so the object's address must be moved to
  // the Animal part before the member pointer is applied. Without that step the read would land in
  // Padding.
  EXPECT_EQ(type.FindField("shared", kNonPublicInstance)->GetValue(ref), Value("shared"));
  // Title builds "animal " plus Animal's own secret_, which is "animal secret". The name "secret"
  // looked up on Dog leads to name_ instead and so reads "Rex".
  EXPECT_EQ(type.FindProperty("Title", kPublicInstance)->GetValue(ref),
            Value("animal animal secret"));
  EXPECT_EQ(type.FindField("secret", kNonPublicInstance)->GetValue(ref), Value("Rex"));
  EXPECT_EQ(type.FindField("owner", kNonPublicInstance)->GetValue(ref), Value("Ann"));
  EXPECT_EQ(type.FindField("friend", kNonPublicInstance)->GetValue(ref), Value(dog->friend_));
  EXPECT_EQ(type.FindField("toys", kNonPublicInstance)->GetValue(ref),
            Value(List{Value(dog->toys_[0]), Value()}));
  // A static member belongs to no object, so an empty reference is enough.
  EXPECT_EQ(type.FindField("s_dog_static", kNonPublicStatic)->GetValue(ObjectRef()),
            Value("dog static"));
  // An empty optional and a null pointer both read as the empty Value, so none looks the same
  // whatever C++ type the field has.
  dog->owner_.reset();
  dog->friend_.reset();
  EXPECT_EQ(type.FindField("owner", kNonPublicInstance)->GetValue(ref), Value());
  EXPECT_EQ(type.FindField("friend", kNonPublicInstance)->GetValue(ref), Value());
}

TEST(RegistryTest, ReadErrors) {
  auto animal = std::make_shared<Animal>();
  const Member* name = Dog::kReflectedType.FindField("name", kNonPublicInstance);
  // A missing object and an object of the wrong type are separate errors. Both are checked before
  // the field is touched, since applying Dog's member pointer to an Animal would read outside the
  // object.
  EXPECT_THROW(name->GetValue(ObjectRef()), NullArgumentError);
  EXPECT_THROW(name->GetValue(ObjectRef(animal)), ReflectionError);  // an Animal has no name

  ObjectRef dog(std::make_shared<Dog>());
  // The property can be found and described although it cannot be read; the error comes only from
  // GetValue.
  const Member* write_only = Dog::kReflectedType.FindProperty("WriteOnly", kPublicInstance);
  ASSERT_NE(write_only, nullptr);
  EXPECT_FALSE(write_only->HasGetter());
  EXPECT_THROW(write_only->GetValue(dog), MissingGetterError);
  // The getter's own exception passes unchanged.
  try {
    Dog::kReflectedType.FindProperty("Throws", kPublicInstance)->GetValue(dog);
    // Without this line a getter that returned normally would let the test pass.
    ADD_FAILURE() << "no exception";
  } catch (const GetterFailure& failure) {
    EXPECT_STREQ(failure.what(), "getter failed");
  }
}

TEST(RegistryTest, WritesCheckTheDeclaredType) {
  auto dog = std::make_shared<Dog>();
  ObjectRef ref(dog);
  const Type& type = Dog::kReflectedType;

  type.FindField("shared", kNonPublicInstance)->SetValue(ref, Value("written"));
  EXPECT_EQ(type.FindField("shared", kNonPublicInstance)->GetValue(ref), Value("written"));
  // An optional field takes text or none, and the empty Value clears it. A plain string field has
  // no such state, as the rejected rows below show.
  type.FindField("owner", kNonPublicInstance)->SetValue(ref, Value("Bo"));
  EXPECT_EQ(dog->owner_, "Bo");
  type.FindField("owner", kNonPublicInstance)->SetValue(ref, Value());
  EXPECT_EQ(dog->owner_, std::nullopt);
  auto other = std::make_shared<Animal>();
  type.FindField("friend", kNonPublicInstance)->SetValue(ref, Value(other));
  EXPECT_EQ(dog->friend_, other);
  // The list is converted element by element: an Animal fits a slot for IThing, and the empty
  // Value becomes a null pointer.
  type.FindField("toys", kNonPublicInstance)->SetValue(ref, Value(List{Value(other), Value()}));
  EXPECT_EQ(dog->toys_, (std::vector<std::shared_ptr<IThing>>{other, nullptr}));

  // Values the field cannot hold are rejected and leave the field as it was.
  struct Row {
    const char* field;
    Value value;
  };
  // In the last row the first element is valid and only the second is wrong. The whole list must
  // be converted before it is stored, or the field would end up half written.
  const Row rejected[] = {
      {"name", Value()},   // plain text cannot be none
      {"name", Value(3)},  // nor a number
      {"friend", Value("text")},
      {"toys", Value(List{Value(other), Value("not a thing")})},
  };
  for (const Row& row : rejected) {
    SCOPED_TRACE(std::string(row.field) + " = " + DebugString(row.value));
    const Member* field = type.FindField(row.field, kNonPublicInstance);
    // The value is read before the attempt, so the check does not depend on what earlier writes
    // left in the field.
    const Value before = field->GetValue(ref);
    EXPECT_THROW(field->SetValue(ref, row.value), ValueTypeError);
    EXPECT_EQ(field->GetValue(ref), before);
  }
  // A derived object fits a field of its base, at its base part's address.
  auto puppy = std::make_shared<Dog>();
  type.FindField("friend", kNonPublicInstance)->SetValue(ref, Value(puppy));
  // The pointers compare equal only if the stored one was moved to puppy's Animal part; the
  // address of the complete object would be wrong here.
  EXPECT_EQ(dog->friend_.get(), static_cast<Animal*>(puppy.get()));

  const Member* legs = Animal::kReflectedType.FindField("legs", kNonPublicInstance);
  // No number is narrowed, not even when it would fit: 3 as a 64-bit integer is refused by the
  // 32-bit field, and the same 3 as a plain int is taken.
  EXPECT_THROW(legs->SetValue(ref, Value(std::int64_t{3})), ValueTypeError);
  legs->SetValue(ref, Value(3));
  EXPECT_EQ(legs->GetValue(ref), Value(3));

  // A const member can be registered and read, but it is marked as not writable at declaration. A
  // property with only a getter is refused in the same way below.
  const Member* fixed = Animal::kReflectedType.FindField("fixed", kNonPublicInstance);
  EXPECT_FALSE(fixed->CanWrite());
  EXPECT_THROW(fixed->SetValue(ref, Value("x")), ReflectionError);
  EXPECT_EQ(fixed->GetValue(ref), Value("fixed"));
  EXPECT_THROW(type.FindProperty("Nickname", kPublicInstance)->SetValue(ref, Value("x")),
               ReflectionError);
  EXPECT_THROW(type.FindField("name", kNonPublicInstance)->SetValue(ObjectRef(), Value("x")),
               NullArgumentError);

  // The field is looked up on Animal because statics are not inherited by Dog.
  const Member* count = Animal::kReflectedType.FindField("s_count", kNonPublicStatic);
  count->SetValue(ObjectRef(), Value(13));
  EXPECT_EQ(count->GetValue(ObjectRef()), Value(13));
  // The static outlives this test, so its starting value of 12 is put back for whatever runs next.
  count->SetValue(ObjectRef(), Value(12));
}

// Declaration mistakes are reported at once and publish nothing.
TEST(RegistryTest, DeclarationErrors) {
  // Local classes keep these types out of the other tests' reach, so none of them is registered
  // before this test runs.
  struct Fresh {
    std::int32_t a = 0;
  };
  struct Other : Fresh {
    std::int32_t b = 0;
  };
  struct Second : Fresh {};
  // The static runs the declaration once per process. If the test were repeated in one process, a
  // second Declare of Fresh would throw, as the next check shows.
  static const Type& fresh = Registry::Declare<Fresh>(
      "registry_test.Fresh", [](auto& type) { type.Field("a", &Fresh::a, Access::kPrivate); });
  EXPECT_EQ(Registry::Find<Fresh>(), &fresh);

  // A C++ type can be registered only once, even under a new name, and the refused name must not
  // stay behind.
  EXPECT_THROW(Registry::Declare<Fresh>("registry_test.Fresh2", [](auto&) {}), ReflectionError);
  EXPECT_EQ(Registry::FindByName("registry_test.Fresh2"), nullptr);
  // Names are unique too: Other is a new type, but its name is already held by Fresh. An empty
  // name is refused as well.
  EXPECT_THROW(Registry::Declare<Other>("registry_test.Fresh", [](auto&) {}), ReflectionError);
  EXPECT_THROW(Registry::Declare<Other>("", [](auto&) {}), ReflectionError);
  // The second registration of "b" clashes although its access differs, so a name is unique among
  // the fields of a type whatever their access.
  EXPECT_THROW(Registry::Declare<Other>("registry_test.Other",
                                        [](auto& type) {
                                          type.Field("b", &Other::b, Access::kPrivate);
                                          type.Field("b", &Other::b, Access::kPublic);
                                        }),
               ReflectionError);
  // A type has at most one base, and naming the same one twice is already too many.
  EXPECT_THROW(Registry::Declare<Second>("registry_test.Second",
                                         [](auto& type) {
                                           type.template Base<Fresh>();
                                           type.template Base<Fresh>();
                                         }),
               ReflectionError);
  // An exception thrown by the callback leaves Declare as it is, not turned into a
  // ReflectionError.
  EXPECT_THROW(Registry::Declare<Other>("registry_test.Other",
                                        [](auto&) { throw std::logic_error("declare failed"); }),
               std::logic_error);
  // Other has been through four failed declarations by now, two of which got as far as running the
  // callback. Neither the type nor its name may have been left in the registry.
  EXPECT_EQ(Registry::Find<Other>(), nullptr);
  EXPECT_EQ(Registry::Find<Second>(), nullptr);
  EXPECT_EQ(Registry::FindByName("registry_test.Other"), nullptr);
}

// A base that was declared by Base<P>() but never registered is an error wherever the walk
// needs it, never a silent "not found".
TEST(RegistryTest, UnregisteredBaseIsAnErrorWhenUsed) {
  // Never passed to Declare, so Child's link to it cannot be resolved at any point in the test.
  struct Hidden {
    std::string base_field = "b";
  };
  struct Child : Hidden {
    std::string own = "c";
  };
  // Declaring Child succeeds because the base is only noted here. It is kept in a static for the
  // same reason as above: a type can be declared only once per process.
  static const Type& child = Registry::Declare<Child>("registry_test.Child", [](auto& type) {
    type.template Base<Hidden>().Field("own", &Child::own, Access::kPrivate);
  });
  EXPECT_NE(child.FindField("own", kNonPublicInstance), nullptr);  // found before the base
  // Child has no such field, so the search moves on to the base and fails there. Returning null
  // would claim that the field does not exist, which cannot be known without the base.
  EXPECT_THROW(child.FindField("missing", kNonPublicInstance), ReflectionError);
  EXPECT_THROW(child.BaseType(), ReflectionError);
  // Child lists no interfaces itself, so the answer depends on what the base could be assigned to.
  EXPECT_THROW(child.IsAssignableTo(kThingType), ReflectionError);
  // With static flags the search ends at Child and does not need the base, so null is a full
  // answer.
  EXPECT_EQ(child.FindField("missing", kNonPublicStatic), nullptr);  // statics stay at home
}

}  // namespace
}  // namespace brenvik::reflection
