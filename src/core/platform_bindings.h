// Copyright 2026 The Brenvik Authors.
#pragma once

namespace brenvik::runtime {
class Bindings;
}  // namespace brenvik::runtime

namespace Brenvik::Framework::Core::Platform {

// Offers PlatformManager's getters and override fields to the game module as the table
// `PlatformManager`, the getters answering for PlatformManager::Instance() (made hidden when no
// scene holds one):
//
//   PlatformManager.GetTargetPlatform()           -> integer (AppStore 0, GooglePlay 1,
//                                                    Amazon 2, or the number the scene set)
//   PlatformManager.GetPlatformName()             -> string ("Google Play", or the override)
//   PlatformManager.GetAddressablePlatformName()  -> string ("Android")
//   PlatformManager.GetPlatformStoreLink()        -> string, or nil while the override is on
//                                                    and no link was set
//   PlatformManager.storeName()                   -> string, the store name override ("")
//   PlatformManager.SetStoreName(text)            sets the override (on while it is non-empty
//                                                    and not exactly "Android")
//   PlatformManager.nowLink()                     -> string, or nil while it is unset
//   PlatformManager.SetNowLink(text or nil)       sets the link of the override; nil unsets it
//
// and the product's store identifiers as the table `Consts`:
//
//   Consts.BRENVIK_PACKAGE()  Consts.BRENVIK_APPLE_BUNDLE()  Consts.BRENVIK_AMAZON_ID()  -> string
//
// Getters take no arguments (extra ones are ignored); a setter given another kind than it
// takes raises a Lua error naming the function. A missing store-link or identifier setting
// raises a Lua error naming the setting. Register before the game module is loaded. Main
// thread only.
void RegisterPlatformBindings(brenvik::runtime::Bindings& bindings);

}  // namespace Brenvik::Framework::Core::Platform
