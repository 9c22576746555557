// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace brenvik::catalog {

// A map from texts to 32-bit numbers for the catalog's lookups: open addressing with linear
// probing in one array, so that filling it with tens of thousands of keys costs a handful of
// allocations and lookups touch one or two cache lines. The texts are not copied: each key
// must outlive the index (the catalog keeps them in its own storage).
//
// Internal to the catalog folder.
class TextIndex {
 public:
  TextIndex() = default;

  std::size_t size() const { return size_; }

  // Makes room for `count` keys in all, so that inserting them never grows the array.
  void Reserve(std::size_t count) {
    std::size_t slots = 64;
    while (slots < count * 2) slots *= 2;
    if (slots > slots_.size()) Rehash(slots);
  }

  // Inserts `key` with `value` unless present. Returns the stored value's address and whether
  // it was inserted (false: the key was there already, the address is of its value). The
  // address stays valid until the next Insert.
  std::pair<std::uint32_t*, bool> Insert(std::string_view key, std::uint32_t value) {
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    const std::size_t hash = Hash(key);
    std::size_t at = hash & mask_;
    while (true) {
      Slot& slot = slots_[at];
      if (!slot.used) {
        slot = Slot{hash, key, value, true};
        ++size_;
        return {&slot.value, true};
      }
      if (slot.hash == hash && slot.key == key) return {&slot.value, false};
      at = (at + 1) & mask_;
    }
  }

  // The value of `key`, or nullptr.
  const std::uint32_t* Find(std::string_view key) const { return Find(key, Hash(key)); }

  // The same, for a key whose Hash is known already.
  const std::uint32_t* Find(std::string_view key, std::size_t hash) const {
    if (size_ == 0) return nullptr;
    std::size_t at = hash & mask_;
    while (true) {
      const Slot& slot = slots_[at];
      if (!slot.used) return nullptr;
      if (slot.hash == hash && slot.key == key) return &slot.value;
      at = (at + 1) & mask_;
    }
  }

 // The hash a key is stored under.
  static std::size_t Hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

 private:
  struct Slot {
    std::size_t hash = 0;
    std::string_view key;
    std::uint32_t value = 0;
    bool used = false;
  };


  void Grow() { Rehash(slots_.empty() ? 64 : slots_.size() * 2); }

  void Rehash(std::size_t slots) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(slots, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (!slot.used) continue;
      std::size_t at = slot.hash & mask_;
      while (slots_[at].used) at = (at + 1) & mask_;
      slots_[at] = slot;
    }
  }

  std::vector<Slot> slots_;  // size is 0 or a power of two, at most half used
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace brenvik::catalog
