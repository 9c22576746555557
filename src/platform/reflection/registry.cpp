// Copyright 2026 The Brenvik Authors.
#include "platform/reflection/registry.h"

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace brenvik::reflection {

namespace {

// Keeps the process-wide set of declared types behind one reader-writer lock. Registry::Declare
// obtains a Type from NewType, fills it outside the lock and hands it to Publish, after which the
// Find functions can see it. The map by C++ type owns the types and the map by name only points at
// them, so both must change together.
struct RegistryState {
  std::shared_mutex mutex;
  std::unordered_map<std::type_index, std::unique_ptr<Type>> by_cpp_type;
  std::map<std::string, const Type*, std::less<>> by_name;
};

// Function-local, so declarations made by static initialisers of any translation unit find it
// constructed.
RegistryState& State() {
  static RegistryState* state = new RegistryState();  // never destroyed: types outlive exit
  return *state;
}

}  // namespace

std::unique_ptr<Type> Registry::NewType(std::string name, std::type_index cpp_type) {
  if (name.empty()) {
    throw ReflectionError("type '" + CppTypeName(cpp_type) + "' is declared with an empty name");
  }
  return std::unique_ptr<Type>(new Type(std::move(name), cpp_type));
}

// Both duplicate checks come before the first insertion, so a refused type leaves both maps as
// they were. The exclusive lock covers checks and insertions, so two threads cannot both pass with
// the same name.
const Type& Registry::Publish(std::unique_ptr<Type> type) {
  RegistryState& state = State();
  std::unique_lock lock(state.mutex);
  if (state.by_cpp_type.contains(type->CppType())) {
    throw ReflectionError("type '" + CppTypeName(type->CppType()) + "' is declared twice");
  }
  if (state.by_name.contains(type->Name())) {
    throw ReflectionError("the type name '" + type->Name() + "' is declared twice");
  }
  const Type& published = *type;
  state.by_name.emplace(type->Name(), type.get());
  // Ownership moves last, since the lines above still use the pointer. The Type itself stays at
  // its address, which keeps the reference and the by_name entry valid.
  state.by_cpp_type.emplace(type->CppType(), std::move(type));
  return published;
}

const Type* Registry::Find(std::type_index cpp_type) {
  RegistryState& state = State();
  std::shared_lock lock(state.mutex);
  auto it = state.by_cpp_type.find(cpp_type);
  // The pointer remains usable after the lock is released because types are never removed.
  return it == state.by_cpp_type.end() ? nullptr : it->second.get();
}

const Type* Registry::FindByName(std::string_view name) {
  RegistryState& state = State();
  std::shared_lock lock(state.mutex);
  auto it = state.by_name.find(name);
  return it == state.by_name.end() ? nullptr : it->second;
}

std::string CppTypeName(std::type_index cpp_type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(cpp_type.name(), nullptr, nullptr, &status);
  if (status != 0 || demangled == nullptr) return cpp_type.name();
  std::string name(demangled);
  // __cxa_demangle allocates its result with malloc, so it is released with free.
  std::free(demangled);
  return name;
}

}  // namespace brenvik::reflection
