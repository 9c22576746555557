// Copyright 2026 The Brenvik Authors.
#include "platform/engine/invoke.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/engine/behaviour.h"

namespace brenvik::engine {
namespace {

// Keeps, for each method name, a list with one entry per registered type, behind a single mutex.
// RegisterEntry fills it and Find chooses the entry that fits a behaviour's dynamic type.
struct Entry {
  std::type_index type;
  std::function<bool(Behaviour*)> matches;
  std::function<void(Behaviour*)> call;
};

struct Table {
  std::mutex mutex;
  // The transparent comparison lets Find search by string_view without building a string.
  std::map<std::string, std::vector<Entry>, std::less<>> entries;
};

Table& GetTable() {
  // Built on first use, because registrations run during static initialisation, when a global
  // table in this file might not exist yet.
  static Table table;
  return table;
}

}  // namespace

bool InvokeRegistry::RegisterEntry(std::string_view name, std::type_index type,
                                   std::function<bool(Behaviour*)> matches,
                                   std::function<void(Behaviour*)> call) {
  Table& t = GetTable();
  std::lock_guard lock(t.mutex);
  auto& list = t.entries[std::string(name)];
  for (auto& e : list) {
    // A repeated registration of the same type and name replaces the earlier one.
    if (e.type == type) {
      e.matches = std::move(matches);
      e.call = std::move(call);
      return true;
    }
  }
  list.push_back(Entry{type, std::move(matches), std::move(call)});
  return true;
}

std::function<void(Behaviour*)> InvokeRegistry::Find(const Behaviour& behaviour,
                                                     std::string_view name) {
  Table& t = GetTable();
  std::lock_guard lock(t.mutex);
  auto it = t.entries.find(name);
  if (it == t.entries.end()) return {};
  auto* b = const_cast<Behaviour*>(&behaviour);
  const std::type_index exact(typeid(behaviour));
  const Entry* best = nullptr;
  for (auto& e : it->second) {
    if (!e.matches(b)) continue;
    // The function is returned as a copy, so it can be called after the lock is released.
    if (e.type == exact) return e.call;
    best = &e;  // a base type's registration; an exact one still wins
  }
  return best ? best->call : std::function<void(Behaviour*)>{};
}

}  // namespace brenvik::engine
