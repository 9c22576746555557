// Copyright 2026 The Brenvik Authors.
// `brenvik pack IN OUT` and `brenvik unpack IN OUT`: the studio's packer of the game module.
// Both read the key and IV from an app's settings.json ("build" object), so the bytes they
// write are the bytes the app on the device unpacks.

#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "command_registry.h"
#include "core/zip_utility.h"
#include "platform/engine/build_settings.h"
#include "platform/engine/file_system.h"

namespace brenvik::app {
namespace {

namespace file = brenvik::engine::file;

// Used when --settings is not given and this file exists under the current folder.
constexpr const char* kDefaultSettings = "samples/app/settings.json";

struct PackOptions {
  std::string input;
  std::string output;
  std::string settings;
};

// Reads IN, packs or unpacks it and writes OUT atomically. OUT is written only when every step
// succeeded; on any failure the message goes to stderr and the result is 1.
int RunPackCommand(const std::string& name, bool pack, const PackOptions& options) {
  const auto fail = [&name](const std::string& message) {
    std::cerr << "brenvik " << name << ": " << message << "\n";
    return 1;
  };
  std::string settings = options.settings;
  if (settings.empty()) {
    if (!file::Exists(kDefaultSettings)) {
      return fail(std::string("no settings file: give --settings FILE (") + kDefaultSettings +
                  " is not in the current folder)");
    }
    settings = kDefaultSettings;
  }
  try {
    brenvik::engine::BuildSettings::LoadFile(settings);
    const std::optional<std::vector<std::uint8_t>> input = file::ReadAllBytes(options.input);
    if (!input) return fail("cannot read input " + options.input + ": no such file");
    const std::vector<std::uint8_t> result =
        pack ? ZipUtility::CompressBytes2(*input) : ZipUtility::DecompressBytes2(*input);
    // Renamed into place, so OUT is never half-written; not waited on to disk, as the output
    // can be made again (and the command-line tools it stands beside do not wait either).
    file::ReplaceAllBytes(options.output, result);
  } catch (const ZipUtilityError& e) {
    return fail(std::string(pack ? "cannot pack " : "cannot unpack ") + options.input + ": " +
                e.what());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return 0;
}

Leaf AddPackCommand(CLI::App& parent, const std::string& name, bool pack) {
  auto options = std::make_shared<PackOptions>();
  CLI::App* command = parent.add_subcommand(
      name, pack ? "Pack a game module: gzip, then AES-256-CBC under the app's key and IV"
                 : "Unpack a packed game module (the reverse of pack)");
  command->add_option("IN", options->input, "file to read")->required();
  command->add_option("OUT", options->output, "file to write (replaced atomically)")->required();
  command->add_option("--settings", options->settings,
                      std::string("the app's settings.json with the key and IV (default ") +
                          kDefaultSettings + " when present)");
  return Leaf{command, [name, pack, options] { return RunPackCommand(name, pack, *options); }};
}

const CommandRegistrar kPack(60,
                             [](CLI::App& parent) { return AddPackCommand(parent, "pack", true); });
const CommandRegistrar kUnpack(61, [](CLI::App& parent) {
  return AddPackCommand(parent, "unpack", false);
});

}  // namespace
}  // namespace brenvik::app
