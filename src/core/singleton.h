// Copyright 2026 The Brenvik Authors.
#pragma once

#include <atomic>
#include <mutex>

namespace Brenvik::Framework::Singletons {

// Base of plain classes that have exactly one shared instance, created on first use.
//
//   class Inventory : public Singleton<Inventory> {
//    public:
//     Inventory() = default;  // public and parameterless
//   };
//   Inventory& inventory = Inventory::Instance();
//
// `Instance()` may be called from any thread. The first test runs without the lock; the
// creation runs under a lock of this T alone, with a second test inside it, so T's constructor
// runs at most once however many threads ask at the same time. A constructor that throws leaves
// no instance behind and releases the lock; its exception reaches the caller and the next call
// tries again.
//
// The instance lives until the process ends and is never destroyed, so that no other static's
// destructor can meet a dead singleton. Each T has its own instance and its own lock.
template <typename T>
class Singleton {
 public:
  Singleton(const Singleton&) = delete;
  Singleton& operator=(const Singleton&) = delete;

  // The one instance of T, created with `new T()` on the first call. Throws whatever T's
  // constructor throws, and then holds no instance.
  static T& Instance() {
    // Acquire pairs with the release store below: a thread that sees the pointer also sees the
    // fully constructed object.
    if (T* instance = _instance.load(std::memory_order_acquire)) return *instance;
    std::lock_guard<std::mutex> guard(_lock);
    T* instance = _instance.load(std::memory_order_relaxed);  // the lock orders this load
    if (!instance) {
      instance = new T();
      _instance.store(instance, std::memory_order_release);
    }
    return *instance;
  }

 protected:
  Singleton() = default;
  ~Singleton() = default;

 private:
  static inline std::atomic<T*> _instance{nullptr};  // owned, never deleted
  static inline std::mutex _lock;                    // guards the creation
};

}  // namespace Brenvik::Framework::Singletons
