// Copyright 2026 The Brenvik Authors.
#pragma once

namespace brenvik::runtime {
class Bindings;
}  // namespace brenvik::runtime

namespace Brenvik::Framework::Core::Platform {

// Offers PlatformManager's getters to the game module as the table `PlatformManager`, each
// answering for PlatformManager::Instance() (made hidden when no scene holds one):
//
//   PlatformManager.GetTargetPlatform()           -> integer (AppStore 0, GooglePlay 1,
//                                                    Amazon 2, or the number the scene set)
//   PlatformManager.GetPlatformName()             -> string ("Google Play", or the override)
//   PlatformManager.GetAddressablePlatformName()  -> string ("Android")
//   PlatformManager.GetPlatformStoreLink()        -> string, or nil while the override is on
//                                                    and no link was set
//
// They take no arguments (extra ones are ignored). A missing store-link setting raises a Lua
// error naming the setting. Register before the game module is loaded. Main thread only.
void RegisterPlatformBindings(brenvik::runtime::Bindings& bindings);

}  // namespace Brenvik::Framework::Core::Platform
