// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstddef>
#include <memory>

namespace brenvik::engine {

// A weak handle to an engine-owned object (a GameObject or a Component). It tests false once the
// engine has destroyed the object, that is at the end of the frame in which Destroy was called;
// until then it still refers to the object. Copyable, cheap, safe to keep in static storage:
//
//   static Ref<PlatformManager> instance;   // survives the component's destruction
//   if (!instance) instance = FindFirstObjectByType<PlatformManager>();
//
// A Ref made from a pointer that the engine does not own (a component constructed by hand)
// is empty. Main thread only, like the objects it refers to.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}  // NOLINT: implicit, so `Ref<T> r = nullptr;` reads naturally
  Ref(T* object) {        // NOLINT: implicit, a borrowed engine pointer becomes a handle
    if (object == nullptr) return;
    auto owner = object->weak_from_this().lock();
    if (owner) weak_ = std::shared_ptr<T>(std::move(owner), object);
  }
  template <class U>
  Ref(const Ref<U>& other) : Ref(static_cast<T*>(other.get())) {}  // NOLINT: upcast

  // The object while it is alive, else nullptr.
  T* get() const {
    auto strong = weak_.lock();
    if (!strong || strong->IsDestroyed()) return nullptr;
    return strong.get();
  }
  explicit operator bool() const { return get() != nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  void reset() { weak_.reset(); }

  // Two handles are equal when they refer to the same live object, or are both dead/empty.
  friend bool operator==(const Ref& a, const Ref& b) { return a.get() == b.get(); }
  friend bool operator==(const Ref& a, const T* b) { return a.get() == b; }

 private:
  std::weak_ptr<T> weak_;
};

}  // namespace brenvik::engine
