// Copyright 2026 The Brenvik Authors.
#pragma once

// The code-module runtime: where the game module runs.
//
// The game is not native code: it is a Lua 5.4 module, shipped as precompiled bytecode (packed
// and checked by the content system before it gets here). The runtime does four things:
//
//  1. Records supplementary metadata for the ahead-of-time compiled libraries, one image per
//     library (metadata_image.h; layout in docs/metadata-image-format.md). Registration checks
//     the image and answers a MetadataResult; it never throws.
//  2. Loads a module from bytecode: a fresh lua_State per module, a restricted standard
//     library, a memory limit enforced by the allocator, a time limit per call enforced by an
//     instruction-count hook, the registered bindings installed as global tables, then the
//     chunk runs once and returns its types (docs/game-module.md).
//  3. Finds a type by full name and a public static method by name, and invokes a method
//     without arguments. A Lua error becomes a ScriptError with the message and a traceback.
//  4. Offers C++ functions to modules through Bindings; a Lua function passed to one comes
//     back as a Callback that C++ may keep and call later.
//
// Threading: everything on the main thread (checked in debug builds). Calls into a module run
// synchronously; nothing is posted.
//
// Ownership: the Runtime owns its modules (each keeps its lua_State alive until the Runtime
// goes); Module, Type and Method pointers stay valid as long as the Runtime. Callbacks do not
// keep a module alive and are safe to keep, call and drop after it is gone.
//
//   brenvik::runtime::Runtime runtime;
//   runtime.RegisterMetadata(image_bytes, MetadataMode::kSuperset);
//   brenvik::runtime::RegisterEngineLogBindings(runtime.GetBindings());
//   const Module& module = runtime.LoadModule(bytecode, "GameDataFile");  // throws on failure
//   if (const Type* app = module.FindType("HotFix.App"))
//     if (const Method* main = app->FindMethod("Main")) main->Invoke();  // throws ScriptError
//
// ---- Notes for maintainers ----
//
// - The one door into Lua is detail::VmState::Protect (vm_state.h): every Lua API call that
//   may allocate runs inside lua_pcall, because with a memory limit any allocation may fail,
//   and a failure outside a protected call would reach the panic handler and abort.
// - Lua is linked in its C++ build, so Lua errors unwind through C++ frames as exceptions and
//   destructors run. Never write catch (...) around Lua API calls: it would swallow Lua's own
//   error. Catch std::exception (Lua's error object is not one).
// - Lua's loader checks a chunk's header and structure but does not verify the bytecode
//   itself: crafted bytecode can break the VM. Load only bytes whose hash was checked.
// - Removing a global from the sandbox: update kReservedGlobals in bindings.cpp (a test
//   compares the two).
// - The call time limit rests on a count hook, and Lua turns hooks off in two places: inside
//   finalisers and inside a hook. So the sandbox's setmetatable finalises through proxies that
//   run __gc in a coroutine (hooks on), and its xpcall skips the module's handler for an error
//   raised past the deadline (that error comes from the hook). Keep both if the sandbox
//   changes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/runtime/bindings.h"
#include "platform/runtime/errors.h"
#include "platform/runtime/metadata_image.h"
#include "platform/runtime/module.h"
#include "platform/runtime/value.h"

namespace brenvik::runtime {

// How a metadata image is registered. The numbers are stable.
enum class MetadataMode : int {
  // One image per library: a second image of a registered library answers kAlreadyRegistered.
  kConsistent = 1,
  // The image may hold more than the library: a second image of a registered library merges
  // into its record (the exports become the union of both) and answers kOk.
  kSuperset = 2,
};

// What the runtime knows of one library.
struct MetadataRecord {
  std::string library_name;
  std::set<std::string> exports;  // union of every accepted image
  int image_count = 0;            // accepted images, merged ones included
};

class Runtime {
 public:
  static constexpr std::size_t kDefaultMemoryLimit = std::size_t{256} << 20;
  static constexpr std::chrono::milliseconds kDefaultCallTimeLimit{10000};

  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // ---- Supplementary metadata ----

  // Checks `image` and records it under its library name, in `mode`. Answers kOk when
  // recorded (or merged); an image code (kBadMagic, kTruncated, kBadChecksum, ...) when the
  // image is refused; kUnsupportedMode for a mode outside MetadataMode; kAlreadyRegistered in
  // consistent mode for a library already recorded. A refusal changes nothing. Never throws.
  MetadataResult RegisterMetadata(std::span<const std::uint8_t> image, MetadataMode mode) noexcept;

  // The record of `library_name`, or nullptr when none was registered. Valid until the next
  // registration.
  const MetadataRecord* FindMetadata(std::string_view library_name) const;
  std::size_t MetadataCount() const { return metadata_.size(); }

  // ---- Modules ----

  // Loads a module from a precompiled Lua 5.4 chunk (as lua_dump writes it; see compiler.h)
  // and runs the chunk, which must return its table of types. `name` names the module in
  // messages. Returns the module, owned by the runtime. Throws ModuleLoadError: text or other
  // non-bytecode bytes (kNotBytecode), bytecode this VM refuses (kBadBytecode), an error
  // while the chunk runs (kChunkFailed, with traceback), a chunk that does not return a table
  // (kNotATable), or the memory limit reached (kOutOfMemory). A failed load leaves nothing.
  Module& LoadModule(std::span<const std::uint8_t> bytecode, std::string_view name = "module");

  // Bytes each module loaded from now on may hold (kDefaultMemoryLimit unless set). When a
  // module reaches it, the allocation fails and the module sees a memory error.
  void SetMemoryLimit(std::size_t bytes) { memory_limit_ = bytes; }
  std::size_t MemoryLimit() const { return memory_limit_; }

  // How long one call into a module loaded from now on may run (kDefaultCallTimeLimit unless
  // set): the chunk, a method, a callback, and the finalisers when the module closes. A call
  // that has not returned by then is stopped with the Lua error "<where>: stopped: the call
  // did not return within N ms", which no pcall in the module can hold back; it reaches C++
  // as the call's ScriptError or ModuleLoadError (kChunkFailed). Each call from C++ starts a
  // new deadline; a call made from inside another (a binding running a callback) shares the
  // outer one's. Time spent in a binding counts. A single C function of the standard library
  // that runs long (a pattern match) is stopped only when it returns.
  void SetCallTimeLimit(std::chrono::milliseconds limit) { call_time_limit_ = limit; }
  std::chrono::milliseconds CallTimeLimit() const { return call_time_limit_; }

  // The clock that call deadlines of modules loaded from now on are read on (the steady clock
  // unless set; an empty function sets it back). Tests only.
  void SetClockForTesting(std::function<std::chrono::steady_clock::time_point()> now) {
    clock_ = std::move(now);
  }

  // ---- Bindings ----

  // The functions offered to modules loaded from now on.
  Bindings& GetBindings() { return bindings_; }

 private:
  void AssertOwnerThread() const;

  std::map<std::string, MetadataRecord, std::less<>> metadata_;
  Bindings bindings_;
  std::size_t memory_limit_ = kDefaultMemoryLimit;
  std::chrono::milliseconds call_time_limit_ = kDefaultCallTimeLimit;
  std::function<std::chrono::steady_clock::time_point()> clock_;  // empty: the steady clock
  std::thread::id owner_;
  std::vector<std::unique_ptr<Module>> modules_;  // last: closed first, while the rest lives
};

}  // namespace brenvik::runtime
