// Copyright 2026 The Brenvik Authors.
#include "core/scene_singleton.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/prefab.h"

namespace {

using brenvik::engine::Engine;
using brenvik::engine::FindObjectsInactive;
using brenvik::engine::GameObject;
using brenvik::engine::HideFlags;
using brenvik::engine::LoadSceneMode;
using brenvik::engine::Ref;
using brenvik::engine::SceneAsset;
using Brenvik::Framework::Singletons::SceneSingleton;

// A scene singleton as the system uses them: the creation hook is the base's.
class Service : public SceneSingleton<Service> {
 public:
  int value = 0;
};

// A second type, to show that registrations are per type.
class OtherService : public SceneSingleton<OtherService> {};

// Another component that can share an object with a Service.
class Passenger : public brenvik::engine::Behaviour {};

// Its Awake reads Service::Instance() before the components after it in the scene have run
// their own creation hooks.
class EarlyReader : public brenvik::engine::Behaviour {
 public:
  void Awake() override { seen = Service::Instance(); }
  static inline Service* seen = nullptr;
};

const bool kRegistered = [] {
  brenvik::engine::ComponentRegistry::Register<Service>("SceneSingletonTest.Service");
  brenvik::engine::ComponentRegistry::Register<Passenger>("SceneSingletonTest.Passenger");
  brenvik::engine::ComponentRegistry::Register<EarlyReader>("SceneSingletonTest.EarlyReader");
  return true;
}();

SceneAsset SceneOf(const std::string& name, const std::string& objects_json) {
  return SceneAsset::Parse(R"({"name": ")" + name + R"(", "objects": [)" + objects_json + "]}",
                           name + ".scene");
}

// Every object in the loaded scenes and the persistent scene, inactive ones included.
int ObjectCount(const Engine& engine) {
  int count = 0;
  engine.VisitObjects(FindObjectsInactive::kInclude, [&](GameObject*) {
    ++count;
    return true;
  });
  return count;
}

class SceneSingletonTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kRegistered); }
  Engine engine_;
};

TEST_F(SceneSingletonTest, SceneComponentIsReturnedAndSurvivesSceneLoads) {
  engine_.LoadScene(SceneOf("Startup", R"({"name": "Holder", "components": [
      {"type": "SceneSingletonTest.Service"}]})"));
  const int objects_before = ObjectCount(engine_);
  Service* service = Service::Instance();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->gameObject()->name(), "Holder");
  EXPECT_EQ(ObjectCount(engine_), objects_before) << "Instance() created an object";
  EXPECT_EQ(service->gameObject()->scene(), engine_.GetPersistentScene());

  Ref<Service> held = service;
  engine_.LoadScene(SceneOf("Next", ""), LoadSceneMode::kSingle);
  engine_.StepFrame(0.1);  // the unloaded scene's objects go at the end of the frame
  ASSERT_TRUE(held);
  EXPECT_EQ(Service::Instance(), service);
}

TEST_F(SceneSingletonTest, NoComponentAnywhereMakesOneHiddenObject) {
  Service* service = Service::Instance();
  ASSERT_NE(service, nullptr);
  GameObject* object = service->gameObject();
  EXPECT_EQ(object->name(), GameObject::kDefaultName);
  EXPECT_EQ(object->hideFlags(), HideFlags::kHideAndDontSave);
  EXPECT_EQ(object->scene(), engine_.GetPersistentScene());
  EXPECT_EQ(object->GetAllComponents().size(), 1u);
  EXPECT_EQ(ObjectCount(engine_), 1);

  engine_.StepFrame(0.1);
  EXPECT_EQ(Service::Instance(), service);
  EXPECT_EQ(ObjectCount(engine_), 1);
  // Another type has its own registration and its own object.
  OtherService* other = OtherService::Instance();
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other->gameObject(), object);
  EXPECT_EQ(ObjectCount(engine_), 2);
}

TEST_F(SceneSingletonTest, DestroyedRegistrationCountsAsNoneFromTheNextFrame) {
  Service* first = Service::Instance();
  Ref<GameObject> first_object = first->gameObject();
  brenvik::engine::Destroy(first->gameObject());
  // Destruction happens at the end of the frame; until then the registration still holds.
  EXPECT_EQ(Service::Instance(), first);
  engine_.StepFrame(0.1);
  ASSERT_FALSE(first_object);

  Service* second = Service::Instance();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->gameObject()->hideFlags(), HideFlags::kHideAndDontSave);
  EXPECT_EQ(ObjectCount(engine_), 1);
  EXPECT_EQ(Service::Instance(), second);
}

TEST_F(SceneSingletonTest, DestroyedRegistrationIsReplacedBySceneComponent) {
  Service* first = Service::Instance();
  brenvik::engine::Destroy(first->gameObject());
  engine_.StepFrame(0.1);
  // The scene's component registers itself in its hook, as none is registered any more.
  engine_.LoadScene(SceneOf("Again", R"({"name": "Holder", "components": [
      {"type": "SceneSingletonTest.Service"}]})"));
  Service* second = Service::Instance();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->gameObject()->name(), "Holder");
}

TEST_F(SceneSingletonTest, LaterComponentDestroysItsWholeObject) {
  Service* registered = Service::Instance();
  GameObject* intruder_object = GameObject::Create("Intruder");
  Ref<Passenger> passenger = intruder_object->AddComponent<Passenger>();
  Ref<Service> intruder = intruder_object->AddComponent<Service>();  // its hook runs here
  // Kept across scene loads first, even though it is then destroyed.
  EXPECT_EQ(intruder_object->scene(), engine_.GetPersistentScene());
  EXPECT_TRUE(intruder_object->IsPendingDestroy());
  EXPECT_EQ(Service::Instance(), registered);

  Ref<GameObject> intruder_ref = intruder_object;
  engine_.StepFrame(0.1);
  EXPECT_FALSE(intruder_ref);
  EXPECT_FALSE(intruder);
  EXPECT_FALSE(passenger) << "the other components of the object go with it";
  EXPECT_EQ(Service::Instance(), registered);
}

TEST_F(SceneSingletonTest, SceneLoadedAgainDestroysItsNewCopy) {
  const SceneAsset startup = SceneOf("Startup", R"({"name": "Holder", "components": [
      {"type": "SceneSingletonTest.Service"}]})");
  engine_.LoadScene(startup);
  Service* service = Service::Instance();
  engine_.LoadScene(startup, LoadSceneMode::kSingle);
  engine_.StepFrame(0.1);
  EXPECT_EQ(Service::Instance(), service);
  EXPECT_EQ(ObjectCount(engine_), 1) << "only the first Holder remains";
}

TEST_F(SceneSingletonTest, ReadBeforeTheHookRegistersAComponentThatThenDestroysItself) {
  EarlyReader::seen = nullptr;
  // The reader comes first in the scene, so its Awake runs before the holder's hook.
  engine_.LoadScene(SceneOf("Startup", R"(
      {"name": "Reader", "components": [{"type": "SceneSingletonTest.EarlyReader"}]},
      {"name": "Holder", "components": [{"type": "SceneSingletonTest.Service"},
                                        {"type": "SceneSingletonTest.Passenger"}]})"));
  ASSERT_NE(EarlyReader::seen, nullptr);
  GameObject* holder = EarlyReader::seen->gameObject();
  EXPECT_EQ(holder->name(), "Holder") << "found in the scene, not created";
  EXPECT_TRUE(holder->IsPendingDestroy()) << "its own hook destroyed the registered component";
  Ref<GameObject> holder_ref = holder;

  engine_.StepFrame(0.1);
  EXPECT_FALSE(holder_ref);
  Service* replacement = Service::Instance();
  ASSERT_NE(replacement, nullptr);
  EXPECT_EQ(replacement->gameObject()->name(), GameObject::kDefaultName);
}

}  // namespace
