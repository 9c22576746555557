// Copyright 2026 The Brenvik Authors.
#include "platform/engine/prefab.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"

namespace brenvik::engine {
namespace {

// Turns JSON descriptions of prefabs and scenes into game objects and checks the wiring, the wake
// order and the errors. Parse checks the shape of a document; Instantiate or LoadScene then builds
// the objects, hands fields to each component's ApplyFields, and wakes active objects afterwards.
// References between objects are paths resolved by the PrefabContext. Component types must be
// registered before a document naming them is parsed, and Label and Prompt log their Awake calls
// in the shared g_awake list.
std::vector<std::string> g_awake;

class Label : public Behaviour {
 public:
  std::string text;
  void Awake() override { g_awake.push_back("Label " + text); }
  void ApplyFields(const nlohmann::json& fields, const PrefabContext&) override {
    // Rejects keys it does not know, so that a misspelt field is reported and not silently
    // ignored.
    for (auto it = fields.begin(); it != fields.end(); ++it)
      if (it.key() != "text") throw PrefabError("unknown field \"" + it.key() + "\"");
    // An absent key gives an empty text, but a value of another type makes the JSON library throw;
    // {"text": 42} surfaces as "Label: bad field".
    text = fields.value("text", "");
  }
};

// Like an update prompt: a label component and an object set from the asset.
class Prompt : public Behaviour {
 public:
  Label* content = nullptr;
  GameObject* obj_Late = nullptr;
  GameObject* self = nullptr;
  std::string content_text_in_awake;
  void Awake() override {
    // Fields are set before Awake, and the referenced label exists.
    content_text_in_awake = content ? content->text : "<none>";
    g_awake.push_back("Prompt");
  }
  void ApplyFields(const nlohmann::json& fields, const PrefabContext& context) override {
    // An absent key is replaced by a JSON null, which resolves to no component, so all three
    // references here are optional.
    content = context.FindComponent<Label>(fields.value("content", nlohmann::json()));
    obj_Late = context.FindObject(fields.value("obj_Late", nlohmann::json()));
    self = context.FindObject(fields.value("self", nlohmann::json()));
  }
};

// A scene component that refers to components on other roots of its scene.
class Screen : public Behaviour {
 public:
  Prompt* prompt = nullptr;
  Label* label = nullptr;
  void ApplyFields(const nlohmann::json& fields, const PrefabContext& context) override {
    // Unlike value() in Prompt, at() throws when the key is missing, so a Screen has to name both
    // references.
    prompt = context.FindComponent<Prompt>(fields.at("prompt"));
    label = context.FindComponent<Label>(fields.at("label"));
  }
};

class PrefabTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite: the registry is reached through static functions and does not
  // belong to the engine that each test creates.
  static void SetUpTestSuite() {
    ComponentRegistry::Register<Label>("Label");
    ComponentRegistry::Register<Prompt>("Prompt");
    ComponentRegistry::Register<Screen>("Screen");
  }
  void SetUp() override { g_awake.clear(); }
  Engine engine_;
};

// References are object names joined by slashes: "Canvas/Message" goes to the child Canvas and on
// to its child Message, while "." here gives the root that holds the Prompt. Later is inactive, to
// show that such an object can be referred to and still does not wake.
constexpr const char* kPromptPrefab = R"({
  "name": "UI_EM_Update",
  "components": [{"type": "Prompt", "fields": {
      "content": "Canvas/Message", "obj_Late": "Canvas/Later", "self": "."}}],
  "children": [{
    "name": "Canvas",
    "children": [
      {"name": "Message", "components": [{"type": "Label", "fields": {"text": "Update on {0}"}}]},
      {"name": "Later", "active": false, "components": [{"type": "Label"}]}
    ]
  }]
})";

TEST_F(PrefabTest, InstantiateBuildsTheHierarchyWithReferences) {
  Prefab prefab = Prefab::Parse(kPromptPrefab, "UI_EM_Update.prefab");
  GameObject* root = Instantiate(prefab);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->name(), "UI_EM_Update");
  EXPECT_EQ(root->scene(), engine_.GetActiveScene());
  EXPECT_EQ(root->parent(), nullptr);

  auto* prompt = root->GetComponentInChildren<Prompt>();
  ASSERT_NE(prompt, nullptr);
  GameObject* canvas = root->FindChild("Canvas");
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(prompt->content, canvas->FindChild("Message")->GetComponent<Label>());
  EXPECT_EQ(prompt->content->text, "Update on {0}");
  EXPECT_EQ(prompt->obj_Late, canvas->FindChild("Later"));
  EXPECT_FALSE(prompt->obj_Late->activeSelf());
  EXPECT_EQ(prompt->self, root);
  // Prompt wakes before Label, yet already sees the label's text. The fields of both must
  // therefore have been applied before the first Awake.
  EXPECT_EQ(prompt->content_text_in_awake, "Update on {0}");
  // Awake of active objects, parents first; the inactive "Later" label sleeps.
  EXPECT_EQ(g_awake, (std::vector<std::string>{"Prompt", "Label Update on {0}"}));

  // Each instantiation is a new hierarchy.
  GameObject* second = Instantiate(prefab);
  EXPECT_NE(second, root);
  // References must lead into the new copy; sharing the first instance's label would tie the two
  // hierarchies together.
  EXPECT_NE(second->GetComponent<Prompt>()->content, prompt->content);
  EXPECT_EQ(engine_.GetActiveScene()->rootCount(), 2);
}

TEST_F(PrefabTest, NullReferencesAreNone) {
  Prefab prefab = Prefab::Parse(
      R"({"name": "P", "components": [{"type": "Prompt", "fields": {"content": null}}]})", "p");
  auto* prompt = Instantiate(prefab)->GetComponent<Prompt>();
  EXPECT_EQ(prompt->content, nullptr);
  // Covers the other way to have no reference: content is an explicit null, whereas obj_Late is
  // not mentioned at all.
  EXPECT_EQ(prompt->obj_Late, nullptr);
}

// Malformed documents and bad fields are a PrefabError naming the place; nothing is created.
TEST_F(PrefabTest, MalformedPrefabsAreRejectedWithAClearError) {
  struct Case {
    const char* json;
    const char* message_part;
  };
  // Messages locate the fault by a path of keys and array positions, so "/children/0/children/0"
  // is the first child of the first child.
  const Case cases[] = {
      {"", "not valid JSON"},
      {"{\"name\": \"A\",", "not valid JSON"},
      {"[]", "/: an object description must be a JSON object"},
      {R"({"name": 5})", "/name: must be text"},
      {R"({"name": "A", "active": "yes"})", "/active: must be true or false"},
      {R"({"name": "A", "colour": "red"})", "unknown key \"colour\""},
      {R"({"name": "A", "components": {}})", "/components: must be an array"},
      {R"({"name": "A", "components": [{"fields": {}}]})", "needs a \"type\" text"},
      {R"({"name": "A", "components": [{"type": "Nope"}]})",
       "/components/0/type: unknown component type \"Nope\""},
      {R"({"name": "A", "components": [{"type": "Label", "fields": []}]})",
       "/components/0/fields: must be a JSON object"},
      {R"({"name": "A", "children": [{"name": "B", "children": [7]}]})",
       "/children/0/children/0: an object description must be a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      Prefab::Parse(c.json, "bad.prefab");
      // Reached only if Parse accepts the document.
      ADD_FAILURE() << "parsed";
    } catch (const PrefabError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
      // With start position 0, rfind can match only at the beginning, so this checks that the
      // message opens with the source name given to Parse.
      EXPECT_EQ(std::string(e.what()).rfind("bad.prefab: ", 0), 0u) << e.what();
    }
  }
}

TEST_F(PrefabTest, BadFieldsFailInstantiationAndCreateNothing) {
  struct Case {
    const char* json;
    const char* message_part;
  };
  // These documents are well formed; the faults appear only when fields are applied. In the second
  // case "." does name an object, but that object carries a Prompt and no Label.
  const Case cases[] = {
      {R"({"name": "A", "components": [{"type": "Prompt", "fields": {"content": "Missing"}}]})",
       "/components/0: Prompt: reference \"Missing\" names no object"},
      {R"({"name": "A", "components": [{"type": "Prompt", "fields": {"content": "."}}]})",
       "has no component of the expected type"},
      {R"({"name": "A", "components": [{"type": "Prompt", "fields": {"content": 3}}]})",
       "a reference must be a path text"},
      {R"({"name": "A", "components": [{"type": "Prompt", "fields": {"content": "a//b"}}]})",
       "bad reference \"a//b\""},
      {R"({"name": "A", "components": [{"type": "Label", "fields": {"text": 42}}]})",
       "Label: bad field"},
      {R"({"name": "A", "components": [{"type": "Label", "fields": {"size": 1}}]})",
       "Label: unknown field \"size\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Kept outside the try block, so that an error from Parse fails the test and is not mistaken
    // for the expected one from Instantiate.
    Prefab prefab = Prefab::Parse(c.json, "bad.prefab");
    try {
      Instantiate(prefab);
      ADD_FAILURE() << "instantiated";
    } catch (const PrefabError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
  // Checked after the loop, so a root or an Awake left over from any of the six attempts would
  // show.
  EXPECT_EQ(engine_.GetActiveScene()->rootCount(), 0);
  EXPECT_TRUE(g_awake.empty());
}

TEST_F(PrefabTest, DeepNestingIsRejected) {
  std::string json = R"({"name": "leaf"})";
  // Each turn wraps the text so far in one more object, which puts the leaf 200 levels below the
  // root.
  for (int i = 0; i < 200; ++i) json = R"({"name": "n", "children": [)" + json + "]}";
  EXPECT_THROW(Prefab::Parse(json, "deep.prefab"), PrefabError);
}

TEST_F(PrefabTest, ComponentsWithoutFieldsRejectFields) {
  struct Plain : Component {};
  ComponentRegistry::Register<Plain>("Plain");
  Prefab ok = Prefab::Parse(R"({"name": "A", "components": [{"type": "Plain"}]})", "ok");
  EXPECT_NE(Instantiate(ok)->GetComponent<Plain>(), nullptr);
  Prefab bad =
      Prefab::Parse(R"({"name": "A", "components": [{"type": "Plain", "fields": {"x": 1}}]})", "b");
  // Plain does not override ApplyFields, so giving it fields is an error. Parse accepts the
  // document, and the refusal comes from Instantiate.
  EXPECT_THROW(Instantiate(bad), PrefabError);
}

TEST_F(PrefabTest, LoadSceneSetsReferencesAcrossRootsAndWakesEverything) {
  // Loading comes first but refers to the later roots Updater and Canvas, so the references can be
  // resolved only once all objects of the scene exist.
  SceneAsset scene = SceneAsset::Parse(R"({
    "name": "Startup",
    "objects": [
      {"name": "Loading", "components": [{"type": "Screen", "fields": {
          "prompt": "Updater", "label": "Canvas/Text"}}]},
      {"name": "Updater", "components": [{"type": "Prompt"}]},
      {"name": "Canvas", "children": [
          {"name": "Text", "components": [{"type": "Label", "fields": {"text": "0%"}}]}]}
    ]})",
                                       "startup.scene");
  Scene* loaded = engine_.LoadScene(scene);
  EXPECT_EQ(loaded->name(), "Startup");
  EXPECT_EQ(engine_.GetActiveScene(), loaded);
  ASSERT_EQ(loaded->rootCount(), 3);
  auto roots = loaded->GetRootGameObjects();
  auto* screen = roots[0]->GetComponent<Screen>();
  EXPECT_EQ(screen->prompt, roots[1]->GetComponent<Prompt>());
  EXPECT_EQ(screen->label, roots[2]->GetChild(0)->GetComponent<Label>());
  // Screen records no Awake, so two entries remain, in the order of their roots.
  EXPECT_EQ(g_awake, (std::vector<std::string>{"Prompt", "Label 0%"}));
}

TEST_F(PrefabTest, AFailedSceneLoadKeepsTheCurrentScene) {
  Scene* before = engine_.GetActiveScene();
  GameObject* existing = GameObject::Create("Existing");
  SceneAsset scene = SceneAsset::Parse(
      R"({"name": "S", "objects": [{"name": "L", "components": [{"type": "Screen",
          "fields": {"prompt": "Nowhere", "label": null}}]}]})",
      "s.scene");
  // Parsing succeeded, as "Nowhere" is a valid path; it fails only when LoadScene looks for the
  // object.
  EXPECT_THROW(engine_.LoadScene(scene), PrefabError);
  EXPECT_EQ(engine_.GetActiveScene(), before);
  // The scene that failed to load must not stay behind in the list.
  EXPECT_EQ(engine_.GetLoadedScenes(), std::vector<Scene*>{before});
  Ref<GameObject> ref = existing;
  // Destruction takes effect at the end of a frame, so one is stepped to show that the failed load
  // had not marked the existing object.
  engine_.StepFrame(0.1);
  EXPECT_TRUE(ref);
}

TEST_F(PrefabTest, MalformedScenesAreRejected) {
  // In order: not an object, no name, objects of the wrong type, an unknown key, and a fault
  // inside a nested object description.
  const char* cases[] = {"[]", R"({"objects": []})", R"({"name": "S", "objects": {}})",
                         R"({"name": "S", "extra": 1})",
                         R"({"name": "S", "objects": [{"name": 1}]})"};
  for (const char* json : cases) {
    SCOPED_TRACE(json);
    EXPECT_THROW(SceneAsset::Parse(json, "bad.scene"), PrefabError);
  }
}

}  // namespace
}  // namespace brenvik::engine
