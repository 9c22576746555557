// Copyright 2026 The Brenvik Authors.
#pragma once

namespace brenvik::runtime {
class Bindings;
}  // namespace brenvik::runtime

// Offers the byte packer to the game module as the table `ZipUtility`, bytes held in Lua
// strings:
//
//   ZipUtility.CompressBytes2(bytes)    -> the packed bytes (gzip, then AES-256-CBC)
//   ZipUtility.DecompressBytes2(bytes)  -> the unpacked bytes
//
// A failure of either (bad packed data, a wrong key, missing key settings) raises a Lua error
// with the packer's message, which never holds key material; an argument that is not a string
// raises a Lua error naming the function. Register before the game module is loaded. Main
// thread only (the packer itself may run on any thread).
void RegisterZipUtilityBindings(brenvik::runtime::Bindings& bindings);
