// Copyright 2026 The Brenvik Authors.
#pragma once

#include "platform/engine/behaviour.h"
#include "platform/engine/engine.h"
#include "platform/engine/game_object.h"
#include "platform/engine/main_thread.h"
#include "platform/engine/ref.h"

namespace Brenvik::Framework::Singletons {

// Base of scene components that have one shared instance: the one the start-up scene holds,
// or, when no loaded scene holds one, a hidden one made on first use. Either way the
// component's object is kept across scene loads.
//
//   class PlatformManager : public SceneSingleton<PlatformManager> { ... };
//   PlatformManager* platform = PlatformManager::Instance();
//
// Registration. Each T has one registered component, held by a weak engine handle, so a
// registered component that the engine has destroyed (at the end of the frame in which Destroy
// was called) counts as none. The creation hook `Awake` registers the first component; any
// component that arrives while a live one is registered destroys its own whole object. Nothing
// tests whether the registered component is the one running its hook: a component that
// `Instance()` found and registered before its hook ran destroys its own object in that hook,
// and the registration then refers to a component being destroyed (counting as none from the
// next frame on).
//
// Main thread only, like every scene object; nothing is locked. `Instance()` needs a current
// Engine when it has to make a new object (GameObject::Create throws std::logic_error without
// one).
template <class T>
class SceneSingleton : public brenvik::engine::Behaviour {
 public:
  SceneSingleton() = default;

  // The registered component when it is alive; else the first T in the loaded scenes (active
  // objects, then the persistent scene), which becomes the registered one; else a new T added
  // to a new object with the engine's default name, marked hidden and not saved, which
  // registers itself in its creation hook during the add. The answer is nullptr only when the
  // engine adds nothing. The pointer is borrowed from the engine: valid until the end of the
  // frame in which the component is destroyed.
  static T* Instance() {
    BRENVIK_DCHECK_MAIN_THREAD();
    if (T* registered = _instance.get()) return registered;
    _instance = brenvik::engine::FindFirstObjectByType<T>();
    if (!_instance) {
      brenvik::engine::GameObject* object = brenvik::engine::GameObject::Create();
      object->SetHideFlags(brenvik::engine::HideFlags::kHideAndDontSave);
      _instance = object->AddComponent<T>();
    }
    return _instance.get();
  }

  // The creation hook, run by the engine once when the component is created or loaded with its
  // scene. Keeps this component's object across scene loads (always, first), then registers
  // this component when no live one is registered, or else destroys this component's whole
  // object with every component on it. A derived class that overrides it and wants the
  // singleton behaviour calls SceneSingleton<T>::Awake().
  void Awake() override {
    BRENVIK_DCHECK_MAIN_THREAD();
    brenvik::engine::DontDestroyOnLoad(gameObject());
    if (!_instance) {
      _instance = dynamic_cast<T*>(this);  // none when T is not this component's own type
    } else {
      brenvik::engine::Destroy(gameObject());
    }
  }

 private:
  // The registered component; a weak handle, so it never keeps a component alive and tests
  // false once the engine has destroyed it.
  static inline brenvik::engine::Ref<T> _instance;
};

}  // namespace Brenvik::Framework::Singletons
