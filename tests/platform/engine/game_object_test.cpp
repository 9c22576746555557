// Copyright 2026 The Brenvik Authors.
#include "platform/engine/game_object.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/engine/behaviour.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"

namespace brenvik::engine {
namespace {

// Exercises game objects: parenting and sibling order, activity, component lookup, hide flags,
// destruction and Ref handles. Recorder behaviours append an entry per hook to the shared g_events
// list, which the fixture empties before each test, so a test can compare the exact order of
// hooks. Objects are created in the active scene of the fixture's engine. Awake is recorded
// directly inside AddComponent, SetActive or SetParent, whereas destruction is completed only by
// engine_.StepFrame.
std::vector<std::string> g_events;

// Records its hooks as "<object>.<hook>".
class Recorder : public Behaviour {
 public:
  void Awake() override { Note("Awake"); }
  void Start() override { Note("Start"); }
  void Update() override { Note("Update"); }
  void OnDestroy() override { Note("OnDestroy"); }

 private:
  // The name is read when the hook runs, so the game object must still be reachable during
  // OnDestroy; entries such as "Parent.OnDestroy" depend on it.
  void Note(const char* hook) { g_events.push_back(gameObject()->name() + "." + hook); }
};

// Two unrelated types without hooks, so that a lookup can find one and miss the other on the same
// object.
class Marker : public Component {};
class OtherMarker : public Component {};

class GameObjectTest : public ::testing::Test {
 protected:
  // The list is a namespace-scope variable and outlives a test, so entries left by the previous
  // one must go.
  void SetUp() override { g_events.clear(); }
  // Googletest makes a new fixture for each test, so every test begins with a fresh engine and can
  // check exact root counts.
  Engine engine_;
};

// Walks the indexes from 0 to childCount() - 1, so the result shows sibling order as well as
// membership.
std::vector<std::string> ChildNames(const GameObject* go) {
  std::vector<std::string> names;
  for (int i = 0; i < go->childCount(); ++i) names.push_back(go->GetChild(i)->name());
  return names;
}

TEST_F(GameObjectTest, CreateAddsAnActiveRootToTheActiveScene) {
  GameObject* go = GameObject::Create();
  EXPECT_EQ(go->name(), "New Game Object");
  EXPECT_TRUE(go->activeSelf());
  EXPECT_TRUE(go->activeInHierarchy());
  EXPECT_EQ(go->scene(), engine_.GetActiveScene());
  EXPECT_EQ(go->parent(), nullptr);
  // Comparing the whole list shows that the object is a root and also that it is the only one.
  EXPECT_EQ(engine_.GetActiveScene()->GetRootGameObjects(), std::vector<GameObject*>{go});
}

TEST_F(GameObjectTest, SetParentAppendsAsLastChildAndSiblingIndexClamps) {
  GameObject* canvas = GameObject::Create("Canvas");
  GameObject* a = GameObject::Create("A");
  GameObject* b = GameObject::Create("B");
  GameObject* prompt = GameObject::Create("Prompt");
  a->SetParent(canvas, false);
  b->SetParent(canvas, false);
  prompt->SetParent(canvas, false);
  EXPECT_EQ(ChildNames(canvas), (std::vector<std::string>{"A", "B", "Prompt"}));
  EXPECT_EQ(prompt->GetSiblingIndex(), 2);

  // Moving the last child to the front shifts the others back by one and keeps their relative
  // order.
  prompt->SetSiblingIndex(0);
  EXPECT_EQ(ChildNames(canvas), (std::vector<std::string>{"Prompt", "A", "B"}));
  // The child count is one past the last index: the object becomes the last child.
  prompt->SetSiblingIndex(canvas->childCount());
  EXPECT_EQ(ChildNames(canvas), (std::vector<std::string>{"A", "B", "Prompt"}));
  // A negative index is clamped, not refused: the object goes from index 2 to index 0.
  prompt->SetSiblingIndex(-5);
  EXPECT_EQ(prompt->GetSiblingIndex(), 0);
  // Roots have sibling indexes among the scene's roots.
  EXPECT_EQ(canvas->GetSiblingIndex(), 0);
  // All four objects were created as roots. The three SetParent calls took A, B and Prompt out of
  // the root list, which leaves Canvas alone at index 0.
  EXPECT_EQ(engine_.GetActiveScene()->rootCount(), 1);
}

TEST_F(GameObjectTest, SetParentNullMakesARootOfTheSameScene) {
  GameObject* parent = GameObject::Create("P");
  GameObject* child = GameObject::Create("C");
  child->SetParent(parent);
  child->SetParent(nullptr);
  EXPECT_EQ(child->parent(), nullptr);
  EXPECT_EQ(parent->childCount(), 0);
  // P and C start as roots 0 and 1. Parenting takes C out of the root list and SetParent(nullptr)
  // appends it again behind P, hence index 1.
  EXPECT_EQ(child->GetSiblingIndex(), 1);
  EXPECT_EQ(child->scene(), parent->scene());
}

TEST_F(GameObjectTest, SetParentRefusesCycles) {
  // Refusals are reported as logged errors, not exceptions, so the capture has to exist before the
  // two bad calls below.
  ScopedLogCapture log;
  GameObject* a = GameObject::Create("A");
  GameObject* b = GameObject::Create("B");
  b->SetParent(a);
  a->SetParent(b);  // b is a's descendant
  a->SetParent(a);
  EXPECT_EQ(a->parent(), nullptr);
  // The refused calls leave the existing link from b to a untouched.
  EXPECT_EQ(b->parent(), a);
  EXPECT_EQ(log->Texts(LogLevel::kError).size(), 2u);
}

TEST_F(GameObjectTest, ActiveInHierarchyFollowsAncestors) {
  GameObject* root = GameObject::Create("Root");
  GameObject* mid = GameObject::Create("Mid");
  GameObject* leaf = GameObject::Create("Leaf");
  mid->SetParent(root);
  leaf->SetParent(mid);
  // Only the root's own flag changes. The leaf keeps activeSelf() true, but one inactive ancestor,
  // here two levels up, is enough to make activeInHierarchy() false.
  root->SetActive(false);
  EXPECT_TRUE(leaf->activeSelf());
  EXPECT_FALSE(leaf->activeInHierarchy());
  root->SetActive(true);
  EXPECT_TRUE(leaf->activeInHierarchy());
}

TEST_F(GameObjectTest, AwakeWaitsUntilTheObjectIsActiveInTheHierarchy) {
  GameObject* root = GameObject::Create("Root");
  GameObject* child = GameObject::Create("Child");
  child->SetParent(root);
  root->SetActive(false);
  // The child's own flag is true at this point; the inactive root alone holds Awake back.
  child->AddComponent<Recorder>();
  EXPECT_TRUE(g_events.empty());
  // Switched off before the root comes back on, so that the child's own flag is now the one thing
  // holding Awake back. Both conditions are thereby tested separately.
  child->SetActive(false);
  root->SetActive(true);  // child still inactive itself
  EXPECT_TRUE(g_events.empty());
  child->SetActive(true);
  // No frame has been stepped: Awake runs inside the SetActive call that makes the object active
  // in the hierarchy.
  EXPECT_EQ(g_events, std::vector<std::string>{"Child.Awake"});
  child->SetActive(false);
  child->SetActive(true);  // Awake runs once
  EXPECT_EQ(g_events.size(), 1u);
}

TEST_F(GameObjectTest, ReparentingUnderAnActiveParentWakesTheObject) {
  GameObject* hidden = GameObject::Create("Hidden");
  hidden->SetActive(false);
  GameObject* child = GameObject::Create("Child");
  child->SetParent(hidden);
  child->AddComponent<Recorder>();
  GameObject* shown = GameObject::Create("Shown");
  EXPECT_TRUE(g_events.empty());
  // The child's own flag was true all along, so the new parent is what makes it active. Callers of
  // SetParent must expect Awake to run before the call returns.
  child->SetParent(shown);
  EXPECT_EQ(g_events, std::vector<std::string>{"Child.Awake"});
}

TEST_F(GameObjectTest, GetComponentInChildrenChecksTheObjectFirstThenActiveDescendants) {
  GameObject* root = GameObject::Create("Root");
  GameObject* inactive = GameObject::Create("Inactive");
  GameObject* under_inactive = GameObject::Create("UnderInactive");
  GameObject* active = GameObject::Create("Active");
  GameObject* deep = GameObject::Create("Deep");
  inactive->SetParent(root);
  under_inactive->SetParent(inactive);
  active->SetParent(root);
  deep->SetParent(active);
  inactive->SetActive(false);

  // Root has the children Inactive, with UnderInactive below it, and then Active, with Deep below
  // it. Marker sits on Inactive and on Deep, so the result shows which branch was searched;
  // OtherMarker exists only below the inactive branch.
  auto* hidden_marker = inactive->AddComponent<Marker>();
  auto* below_hidden = under_inactive->AddComponent<OtherMarker>();
  auto* deep_marker = deep->AddComponent<Marker>();

  // Depth first, in child order, skipping the inactive child and everything below it.
  EXPECT_EQ(root->GetComponentInChildren<Marker>(), deep_marker);
  EXPECT_EQ(root->GetComponentInChildren<OtherMarker>(), nullptr);
  // With inactive objects included, child order decides: Inactive was parented before Active, so
  // its marker is met before the one on Deep.
  EXPECT_EQ(root->GetComponentInChildren<Marker>(/*include_inactive=*/true), hidden_marker);
  EXPECT_EQ(root->GetComponentInChildren<OtherMarker>(true), below_hidden);

  // The object itself comes first, and counts even when it is inactive.
  auto* own = root->AddComponent<Marker>();
  EXPECT_EQ(root->GetComponentInChildren<Marker>(), own);
  EXPECT_EQ(inactive->GetComponentInChildren<Marker>(), hidden_marker);
}

TEST_F(GameObjectTest, GetComponentFindsDerivedTypesInOrder) {
  GameObject* go = GameObject::Create();
  auto* marker = go->AddComponent<Marker>();
  auto* recorder = go->AddComponent<Recorder>();
  // Marker was added first and matches the common base, so it is returned. The Behaviour lookup
  // below passes over it, because Marker derives from Component directly.
  EXPECT_EQ(go->GetComponent<Component>(), marker);
  EXPECT_EQ(go->GetComponent<Behaviour>(), recorder);
  EXPECT_EQ(go->GetComponent<OtherMarker>(), nullptr);
  EXPECT_EQ(go->GetComponents<Component>().size(), 2u);
  EXPECT_EQ(marker->gameObject(), go);
}

TEST_F(GameObjectTest, HideFlagsCombine) {
  // The first argument is the value examined and the second the flags sought, so the order
  // matters: kHideAndDontSave contains kDontSave, while kDontSave does not contain
  // kHideInHierarchy.
  EXPECT_TRUE(HasFlags(HideFlags::kHideAndDontSave, HideFlags::kHideInHierarchy));
  EXPECT_TRUE(HasFlags(HideFlags::kHideAndDontSave, HideFlags::kNotEditable));
  EXPECT_TRUE(HasFlags(HideFlags::kHideAndDontSave, HideFlags::kDontSave));
  EXPECT_TRUE(HasFlags(HideFlags::kDontSave, HideFlags::kDontUnloadUnusedAsset));
  EXPECT_FALSE(HasFlags(HideFlags::kDontSave, HideFlags::kHideInHierarchy));
  GameObject* go = GameObject::Create("Service");
  go->SetHideFlags(HideFlags::kHideAndDontSave);
  EXPECT_EQ(go->hideFlags(), HideFlags::kHideAndDontSave);
}

TEST_F(GameObjectTest, DestroyTakesEffectAtTheEndOfTheFrame) {
  GameObject* parent = GameObject::Create("Parent");
  GameObject* child = GameObject::Create("Child");
  child->SetParent(parent);
  parent->AddComponent<Recorder>();
  child->AddComponent<Recorder>();
  // Taken while the objects are alive. Once the frame has ended the raw pointers must not be used,
  // and the checks after StepFrame go through these handles instead.
  Ref<GameObject> parent_ref = parent;
  Ref<Recorder> child_recorder = child->GetComponent<Recorder>();
  // Drops the two Awake entries made by AddComponent, so that later entries come only from the
  // destruction and the frame.
  g_events.clear();

  Destroy(parent);
  // Still there, but marked, until the frame ends.
  EXPECT_TRUE(parent_ref);
  EXPECT_TRUE(child_recorder);
  // Only the parent was passed to Destroy; the mark reaches its descendants at once.
  EXPECT_TRUE(child->IsPendingDestroy());
  EXPECT_EQ(parent->childCount(), 1);
  EXPECT_TRUE(g_events.empty());

  engine_.StepFrame(0.1);
  // No Start or Update after Destroy; OnDestroy parent first.
  EXPECT_EQ(g_events, (std::vector<std::string>{"Parent.OnDestroy", "Child.OnDestroy"}));
  EXPECT_FALSE(parent_ref);
  EXPECT_FALSE(child_recorder);
  EXPECT_EQ(child_recorder.get(), nullptr);
  EXPECT_EQ(engine_.GetActiveScene()->rootCount(), 0);
}

TEST_F(GameObjectTest, DestroyingOneComponentKeepsTheObject) {
  GameObject* go = GameObject::Create("Go");
  auto* recorder = go->AddComponent<Recorder>();
  auto* marker = go->AddComponent<Marker>();
  Ref<Recorder> ref = recorder;
  Ref<Marker> marker_ref = marker;
  Destroy(recorder);
  // The pointer is still valid here because destruction waits for the end of the frame. The
  // repeated request must not produce a second OnDestroy entry.
  Destroy(recorder);  // twice is once
  engine_.StepFrame(0.1);
  // There is no Start or Update entry: the component was marked before its first frame.
  EXPECT_EQ(g_events, (std::vector<std::string>{"Go.Awake", "Go.OnDestroy"}));
  EXPECT_FALSE(ref);
  EXPECT_TRUE(marker_ref);
  EXPECT_EQ(go->GetComponent<Recorder>(), nullptr);
  EXPECT_EQ(go->GetAllComponents(), std::vector<Component*>{marker});
}

TEST_F(GameObjectTest, OnDestroyRunsOnlyForAwakeBehaviours) {
  GameObject* go = GameObject::Create("Asleep");
  go->SetActive(false);
  go->AddComponent<Recorder>();
  // The Recorder was added to an inactive object and never woke, so it must not get an OnDestroy
  // without a preceding Awake.
  Destroy(go);
  engine_.StepFrame(0.1);
  EXPECT_TRUE(g_events.empty());
}

TEST_F(GameObjectTest, RefIsEmptyForNullAndForObjectsNotOwnedByTheEngine) {
  Ref<Marker> none;
  Ref<Marker> null_ref = nullptr;
  Marker by_hand;
  // The component lives on the stack and was not made by AddComponent, so the handle is empty from
  // the start although the object itself is alive.
  Ref<Marker> hand_made = &by_hand;
  EXPECT_FALSE(none);
  EXPECT_FALSE(null_ref);
  EXPECT_FALSE(hand_made);
}

TEST_F(GameObjectTest, RefUpcastsAndCompares) {
  GameObject* go = GameObject::Create();
  auto* recorder = go->AddComponent<Recorder>();
  Ref<Recorder> ref = recorder;
  // A handle to a derived type converts implicitly to a handle to its base and still yields the
  // same object.
  Ref<Behaviour> base = ref;
  EXPECT_EQ(base.get(), recorder);
  EXPECT_TRUE(ref == recorder);
  // Handles made separately from one pointer are equal: the comparison is about the object
  // referred to, not the handle.
  EXPECT_TRUE(Ref<Recorder>(recorder) == ref);
}

}  // namespace
}  // namespace brenvik::engine
