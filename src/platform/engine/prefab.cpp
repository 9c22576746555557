// Copyright 2026 The Brenvik Authors.
#include "platform/engine/prefab.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/engine/engine.h"
#include "platform/engine/game_object.h"
#include "platform/engine/prefab_builder.h"

namespace brenvik::engine {
namespace {

// Turns JSON into a checked document and then into a tree of game objects. The check settles the
// shape first, so the builder can read values without testing their types again. Building takes
// two passes: the objects and components are created for the whole document, and then the fields
// are applied, so a reference may name an object that comes later. Component factories sit in one
// process-wide table under a mutex, consulted by name in the check and again in the build.
constexpr int kMaxDepth = 64;

struct Registry {
  std::mutex mutex;
  std::map<std::string, ComponentRegistry::Factory, std::less<>> factories;
};

// A function-local static, so the table is constructed on first use, even when a static
// initialiser in another file registers a type.
Registry& GetRegistry() {
  static Registry registry;
  return registry;
}

// An empty place means the document root and prints as "/": origin "a.prefab" with no place gives
// "a.prefab: /: message".
[[noreturn]] void Fail(const std::string& origin, const std::string& where,
                       const std::string& message) {
  throw PrefabError(fmt::format("{}: {}: {}", origin, where.empty() ? "/" : where, message));
}

// Checks one object description (and its subtree) without building anything.
void CheckObject(const nlohmann::json& j, const std::string& origin, const std::string& where,
                 int depth) {
  // The root has depth 0, so level 64 still passes and 65 fails. Testing before the children are
  // visited bounds this recursion, and with it the one in PrefabBuilder::Build, which walks the
  // same document.
  if (depth > kMaxDepth)
    Fail(origin, where, fmt::format("objects nested deeper than {}", kMaxDepth));
  if (!j.is_object()) Fail(origin, where, "an object description must be a JSON object");
  // Unlisted keys are errors, so a misspelled "childen" is reported instead of silently leaving
  // the subtree out.
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    if (key != "name" && key != "active" && key != "components" && key != "children")
      Fail(origin, where, fmt::format("unknown key \"{}\"", key));
  }
  if (j.contains("name") && !j["name"].is_string()) Fail(origin, where + "/name", "must be text");
  if (j.contains("active") && !j["active"].is_boolean())
    Fail(origin, where + "/active", "must be true or false");
  if (j.contains("components")) {
    const auto& list = j["components"];
    if (!list.is_array()) Fail(origin, where + "/components", "must be an array");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string at = fmt::format("{}/components/{}", where, i);
      const auto& c = list[i];
      if (!c.is_object()) Fail(origin, at, "a component must be a JSON object");
      for (auto it = c.begin(); it != c.end(); ++it)
        if (it.key() != "type" && it.key() != "fields")
          Fail(origin, at, fmt::format("unknown key \"{}\"", it.key()));
      if (!c.contains("type") || !c["type"].is_string())
        Fail(origin, at, "a component needs a \"type\" text");
      // A type must therefore be registered before the document is checked; registering it between
      // check and build is too late.
      if (!ComponentRegistry::Contains(c["type"].get<std::string>()))
        Fail(origin, at + "/type",
             fmt::format("unknown component type \"{}\"", c["type"].get<std::string>()));
      if (c.contains("fields") && !c["fields"].is_object())
        Fail(origin, at + "/fields", "must be a JSON object");
    }
  }
  if (j.contains("children")) {
    const auto& list = j["children"];
    if (!list.is_array()) Fail(origin, where + "/children", "must be an array");
    for (std::size_t i = 0; i < list.size(); ++i)
      CheckObject(list[i], origin, fmt::format("{}/children/{}", where, i), depth + 1);
  }
}

std::shared_ptr<const nlohmann::json> ParseDocument(std::string_view text,
                                                    const std::string& origin) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw PrefabError(fmt::format("{}: not valid JSON: {}", origin, e.what()));
  }
  // Held as const behind a shared pointer, so copies of a Prefab or SceneAsset share one parsed
  // document.
  return std::make_shared<const nlohmann::json>(std::move(document));
}

}  // namespace

// --- ComponentRegistry ---

bool ComponentRegistry::Register(std::string name, Factory factory) {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  r.factories[std::move(name)] = std::move(factory);
  return true;
}

bool ComponentRegistry::Contains(std::string_view name) {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  return r.factories.find(name) != r.factories.end();
}

std::shared_ptr<Component> ComponentRegistry::Create(std::string_view name) {
  // The factory is copied under the lock and called after its release. It may therefore use the
  // registry itself; called under this non-recursive mutex, it would deadlock.
  Factory factory;
  {
    Registry& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.factories.find(name);
    if (it == r.factories.end()) return nullptr;
    factory = it->second;
  }
  return factory ? factory() : nullptr;
}

// --- PrefabContext ---

PrefabContext::PrefabContext(std::string origin, std::vector<GameObject*> roots,
                             GameObject* prefab_root)
    : origin_(std::move(origin)), roots_(std::move(roots)), prefab_root_(prefab_root) {}

GameObject* PrefabContext::FindObject(const nlohmann::json& reference) const {
  if (reference.is_null()) return nullptr;
  if (!reference.is_string())
    throw PrefabError("a reference must be a path text (\"Canvas/Message\") or null");
  const std::string& path = reference.get_ref<const std::string&>();
  if (path == ".") {
    if (prefab_root_ == nullptr) throw PrefabError("\".\" names no object in a scene");
    return prefab_root_;
  }
  // Ruling these forms out first guarantees that each name cut out below is non-empty.
  if (path.empty() || path.front() == '/' || path.back() == '/' ||
      path.find("//") != std::string::npos)
    throw PrefabError(fmt::format("bad reference \"{}\"", path));
  GameObject* current = nullptr;
  std::size_t start = 0;
  bool first = true;
  // For "Canvas/Message" the first round finds the slash at 6, looks up "Canvas" among the roots
  // and moves start to 7; the second finds no slash, looks up "Message" among that object's
  // children and stops.
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view name = std::string_view(path).substr(
        start, slash == std::string::npos ? std::string::npos : slash - start);
    GameObject* next = nullptr;
    if (first) {
      for (GameObject* root : roots_)
        if (root->name() == name) {
          next = root;
          break;
        }
    } else {
      next = current->FindChild(name);
    }
    if (next == nullptr) throw PrefabError(fmt::format("reference \"{}\" names no object", path));
    current = next;
    first = false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return current;
}

// The header only forward-declares GameObject, so the FindComponent template reaches an object's
// components through this function.
std::vector<Component*> PrefabContext::ComponentsOf(GameObject* object) {
  return object->GetAllComponents();
}

std::string PrefabContext::MissingComponentMessage(const nlohmann::json& reference) const {
  return fmt::format("the object at \"{}\" has no component of the expected type",
                     reference.is_string() ? reference.get<std::string>() : reference.dump());
}

// --- Prefab and SceneAsset ---

Prefab Prefab::Parse(std::string_view json_text, std::string origin) {
  auto document = ParseDocument(json_text, origin);
  CheckObject(*document, origin, "", 0);
  return Prefab(std::move(document), std::move(origin));
}

Prefab Prefab::FromJson(nlohmann::json document, std::string origin) {
  // Checked before the move, while document still holds its content.
  CheckObject(document, origin, "", 0);
  return Prefab(std::make_shared<const nlohmann::json>(std::move(document)), std::move(origin));
}

namespace {

// Unlike an object's name, a scene's is required; it is returned so that the caller can store it
// beside the document. Each listed object starts again at depth 0.
std::string CheckScene(const nlohmann::json& document, const std::string& origin) {
  if (!document.is_object()) Fail(origin, "", "a scene must be a JSON object");
  for (auto it = document.begin(); it != document.end(); ++it)
    if (it.key() != "name" && it.key() != "objects")
      Fail(origin, "", fmt::format("unknown key \"{}\"", it.key()));
  if (!document.contains("name") || !document["name"].is_string())
    Fail(origin, "/name", "a scene needs a \"name\" text");
  if (document.contains("objects")) {
    const auto& list = document["objects"];
    if (!list.is_array()) Fail(origin, "/objects", "must be an array");
    for (std::size_t i = 0; i < list.size(); ++i)
      CheckObject(list[i], origin, fmt::format("/objects/{}", i), 0);
  }
  return document["name"].get<std::string>();
}

}  // namespace

SceneAsset SceneAsset::Parse(std::string_view json_text, std::string origin) {
  auto document = ParseDocument(json_text, origin);
  std::string name = CheckScene(*document, origin);
  return SceneAsset(std::move(document), std::move(name), std::move(origin));
}

SceneAsset SceneAsset::FromJson(nlohmann::json document, std::string origin) {
  std::string name = CheckScene(document, origin);
  return SceneAsset(std::make_shared<const nlohmann::json>(std::move(document)), std::move(name),
                    std::move(origin));
}

// --- Building ---

class PrefabBuilder {
 public:
  explicit PrefabBuilder(std::string origin) : origin_(std::move(origin)) {}

  // Relies on CheckObject having accepted j. A parent's components are queued before the descent
  // into its children, which gives ApplyFields its document order.
  std::shared_ptr<GameObject> Build(const nlohmann::json& j, const std::string& where) {
    auto object = std::make_shared<GameObject>(
        j.contains("name") ? j["name"].get<std::string>() : std::string(GameObject::kDefaultName));
    object->active_self_ = j.value("active", true);
    if (j.contains("components")) {
      const auto& list = j["components"];
      for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string at = fmt::format("{}/components/{}", where, i);
        const std::string type = list[i]["type"].get<std::string>();
        std::shared_ptr<Component> component = ComponentRegistry::Create(type);
        if (!component)
          Fail(origin_, at + "/type", fmt::format("unknown component type \"{}\"", type));
        // Taken before the move; the object now owns the component, so the pointer holds while the
        // built tree lives.
        Component* raw = component.get();
        object->AttachComponent(std::move(component), /*run_awake=*/false);
        // The fields pointer leads into the JSON document, not to a copy, so the document must
        // outlive the ApplyFields pass.
        pending_.push_back(
            Pending{raw, list[i].contains("fields") ? &list[i]["fields"] : nullptr, at, type});
      }
    }
    if (j.contains("children")) {
      const auto& list = j["children"];
      for (std::size_t i = 0; i < list.size(); ++i) {
        auto child = Build(list[i], fmt::format("{}/children/{}", where, i));
        child->parent_ = object.get();
        object->children_.push_back(std::move(child));
      }
    }
    return object;
  }

  // Applies the fields of every component built so far, in document order.
  void ApplyFields(const PrefabContext& context) {
    // A component without "fields" still gets its ApplyFields call, with this empty object.
    static const nlohmann::json kEmpty = nlohmann::json::object();
    for (auto& p : pending_) {
      // The handlers go from specific to general, since PrefabError and the JSON exceptions also
      // derive from std::exception. Each throws a PrefabError that adds origin, place and type,
      // such as "a.prefab: /components/0: Door: message".
      try {
        p.component->ApplyFields(p.fields ? *p.fields : kEmpty, context);
      } catch (const PrefabError& e) {
        Fail(origin_, p.where, fmt::format("{}: {}", p.type, e.what()));
      } catch (const nlohmann::json::exception& e) {
        Fail(origin_, p.where, fmt::format("{}: bad field: {}", p.type, e.what()));
      } catch (const std::exception& e) {
        Fail(origin_, p.where, fmt::format("{}: {}", p.type, e.what()));
      }
    }
  }

 private:
  struct Pending {
    Component* component;
    const nlohmann::json* fields;
    std::string where;
    std::string type;
  };
  std::string origin_;
  std::vector<Pending> pending_;
};

std::shared_ptr<GameObject> BuildPrefab(const Prefab& prefab) {
  PrefabBuilder builder(prefab.origin());
  auto root = builder.Build(prefab.document(), "");
  // The root's children serve as the starting names, so a path does not mention the root itself.
  // If a field fails, the exception releases root and the tree with it.
  std::vector<GameObject*> children;
  for (int i = 0; i < root->childCount(); ++i) children.push_back(root->GetChild(i));
  builder.ApplyFields(PrefabContext(prefab.origin(), std::move(children), root.get()));
  return root;
}

std::vector<std::shared_ptr<GameObject>> BuildScene(const SceneAsset& scene) {
  PrefabBuilder builder(scene.origin());
  std::vector<std::shared_ptr<GameObject>> roots;
  const auto& document = scene.document();
  if (document.contains("objects")) {
    const auto& list = document["objects"];
    for (std::size_t i = 0; i < list.size(); ++i)
      roots.push_back(builder.Build(list[i], fmt::format("/objects/{}", i)));
  }
  // Collected once the roots are all built, so a field in the first object can refer to the last
  // one. The null prefab root passed below makes "." an error in scenes.
  std::vector<GameObject*> raw;
  for (auto& r : roots) raw.push_back(r.get());
  builder.ApplyFields(PrefabContext(scene.origin(), std::move(raw), nullptr));
  return roots;
}

GameObject* Instantiate(const Prefab& prefab) {
  Engine* engine = Engine::Current();
  if (engine == nullptr) throw std::logic_error("Instantiate needs an Engine");
  return engine->Instantiate(prefab);
}

}  // namespace brenvik::engine
