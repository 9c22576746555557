// Copyright 2026 The Brenvik Authors.
// Fuzzes the prefab and scene parsers and the building of what they accept: prefabs come from
// downloaded content bundles. Any bytes: a PrefabError or a built hierarchy, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/engine/engine.h"
#include "platform/engine/prefab.h"
#include "platform/engine/ui.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = [] {
    brenvik::engine::RegisterUiComponents();
    return true;
  }();
  (void)registered;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  brenvik::engine::Engine engine;
  try {
    auto prefab = brenvik::engine::Prefab::Parse(text, "fuzz.prefab");
    engine.Instantiate(prefab);
  } catch (const brenvik::engine::PrefabError&) {
  }
  try {
    auto scene = brenvik::engine::SceneAsset::Parse(text, "fuzz.scene");
    engine.LoadScene(scene);
  } catch (const brenvik::engine::PrefabError&) {
  }
  engine.StepFrame(0.016);
  return 0;
}
