// Copyright 2026 The Brenvik Authors.
#include "content/addressable_info.h"

#include "platform/reflection/registry.h"

std::optional<std::string> AddressableInfo::BaseUrl;

// The content catalog system reads BaseUrl by these names when it initialises; keep them.
const brenvik::reflection::Type& AddressableInfo::kReflectedType =
    brenvik::reflection::Registry::Declare<AddressableInfo>("AddressableInfo", [](auto& type) {
      type.StaticField("BaseUrl", &AddressableInfo::BaseUrl, brenvik::reflection::Access::kPublic);
    });
