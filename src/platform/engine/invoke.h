// Copyright 2026 The Brenvik Authors.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>

namespace brenvik::engine {

class Behaviour;

// The per-type table of methods that Behaviour::Invoke may call by name. A type lists its
// methods with BRENVIK_INVOCABLE inside its class body, after the method's declaration (private
// methods included):
//
//   class DownloadResUI : public Behaviour {
//     void Login();
//     BRENVIK_INVOCABLE(DownloadResUI, Login);
//   };
//   ...
//   Invoke("Login", 0.1f);
//
// A name registered for a base type also serves derived types; a registration for the object's
// own type wins over a base type's. Registration happens during static initialisation; lookups
// run on the main thread. Thread-safe.
class InvokeRegistry {
 public:
  // Registers `method` of T under `name`; answers true (for the static initialiser).
  template <class T>
  static bool Register(std::string_view name, void (T::*method)()) {
    return RegisterEntry(
        name, std::type_index(typeid(T)),
        [](Behaviour* b) { return dynamic_cast<T*>(b) != nullptr; },
        [method](Behaviour* b) { (dynamic_cast<T*>(b)->*method)(); });
  }

  // The call of method `name` on `behaviour`, or an empty function when its type has none.
  static std::function<void(Behaviour*)> Find(const Behaviour& behaviour, std::string_view name);

  static bool RegisterEntry(std::string_view name, std::type_index type,
                            std::function<bool(Behaviour*)> matches,
                            std::function<void(Behaviour*)> call);
};

}  // namespace brenvik::engine

#define BRENVIK_INVOCABLE(Type, Method)                    \
  static inline const bool brenvik_invocable_##Method##_ = \
      ::brenvik::engine::InvokeRegistry::Register<Type>(#Method, &Type::Method)
