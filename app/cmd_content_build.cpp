// Copyright 2026 The Brenvik Authors.
// `brenvik content build --src DIR --out DIR`: builds a content source folder into the content
// the app ships and the content server publishes (tools/content_build/content_build.h).

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "command_registry.h"
#include "platform/engine/file_system.h"
#include "tools/content_build/content_build.h"

namespace brenvik::app {
namespace {

namespace file = brenvik::engine::file;

// Used when --settings is not given and this file exists under the current folder.
constexpr const char* kDefaultSettings = "samples/app/settings.json";

// Files below this size are written without a progress line of their own.
constexpr std::uint64_t kReportedFileBytes = std::uint64_t{1} << 20;

// Gives the exact count below 1 MiB and one decimal of 1024 * 1024 bytes from there on: 1048575
// becomes "1048575 bytes" and 1572864 becomes "1.5 MB". The buffer is large enough for the biggest
// 64-bit value, which needs 19 characters and the terminator.
std::string Size(std::uint64_t bytes) {
  if (bytes < kReportedFileBytes) return std::to_string(bytes) + " bytes";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

// One line per bundle built, and one per big file written (and for the last file), so that a
// build of a few hundred megabytes shows where it is.
void PrintProgress(const tools::ContentBuildProgress& progress) {
  const std::string counter =
      "[" + std::to_string(progress.done) + "/" + std::to_string(progress.total) + "] ";
  if (progress.stage == tools::ContentBuildProgress::Stage::kBundle) {
    // std::endl flushes each line, so progress shows at once even when the output goes to a pipe
    // or a file.
    std::cout << "  built " << counter << progress.name << " (" << Size(progress.bytes) << ")"
              << std::endl;
  } else if (progress.bytes >= kReportedFileBytes || progress.done == progress.total) {
    std::cout << "  wrote " << counter << progress.name << " (" << Size(progress.bytes) << ")"
              << std::endl;
  }
}

// res_version sits beside build as an optional of its own, so that an option left out stays
// distinct from an explicit 0. RunContentBuild copies it into the build options.
struct ContentBuildCommandOptions {
  tools::ContentBuildOptions build;
  std::optional<std::int32_t> res_version;
  bool quiet = false;
};

int RunContentBuild(ContentBuildCommandOptions& options) {
  tools::ContentBuildOptions build = options.build;
  if (build.settings_file.empty()) {
    if (!file::Exists(kDefaultSettings)) {
      std::cerr << "brenvik content build: no settings file: give --settings FILE ("
                << kDefaultSettings << " is not in the current folder)\n";
      return 1;
    }
    build.settings_file = kDefaultSettings;
  }
  build.res_version = options.res_version;
  if (!options.quiet) {
    build.progress = [](const tools::ContentBuildProgress& progress) { PrintProgress(progress); };
  }

  const tools::ContentBuildResult result = tools::BuildContent(build);
  if (!result.ok()) {
    std::cerr << "brenvik content build: " << result.status.ToString() << "\n";
    return 1;
  }
  if (!options.quiet) {
    const tools::ContentBuildOutput& out = result.output;
    std::uint64_t bytes = 0;
    for (const tools::BuiltBundle& bundle : out.bundles) bytes += bundle.size;
    std::cout << "catalog " << out.catalog_id << " " << out.catalog_hash << ", res_version "
              << out.res_version << "\n";
    std::cout << out.bundles.size() << " bundles (" << out.builtin_bundle_names.size()
              << " built-in), " << Size(bytes) << "\n";
    if (out.catalog_signature.empty()) {
      std::cout << "catalog not signed (no --signing-key): apps refuse it as a remote catalog\n";
    } else {
      std::cout << "catalog signed; the app's \"Addressables.CatalogPublicKey\": "
                << out.catalog_public_key << "\n";
    }
    std::cout << "app:    " << out.app_output << "\n";
    std::cout << "remote: " << out.remote_output << "\n";
    if (!build.app_folder.empty()) std::cout << "copied into " << build.app_folder << "\n";
    std::cout << out.written.size() << " files written, " << out.removed.size()
              << " stale bundles removed\n";
  }
  return 0;
}

Leaf AddContentBuildCommand(CLI::App& parent) {
  auto options = std::make_shared<ContentBuildCommandOptions>();
  CLI::App& content = Group(parent, "content", "Build and serve the app's content");
  CLI::App* command = content.add_subcommand(
      "build",
      "Build a content source folder (manifest.json) into shipped and remote content: "
      "<out>/app (Resources, StreamingAssets) and <out>/remote/<catalogId>");
  command->add_option("--src", options->build.source_folder, "the content source folder")
      ->required();
  command->add_option("--out", options->build.output_folder, "the output folder")->required();
  command
      ->add_option("--app", options->build.app_folder,
                   "also write the app parts into this app folder, which must exist (its "
                   "settings.json is left as it is)")
      ->check(CLI::ExistingDirectory);
  command->add_option("--settings", options->build.settings_file,
                      std::string("the app's settings.json with the packer's key and IV "
                                  "(default ") +
                          kDefaultSettings + " when present)");
  command->add_option("--res-version", options->res_version,
                      "the resource version to publish instead of the manifest's");
  command->add_option("--seed", options->build.extra_seed,
                      "an extra seed mixed into every generated entry (0: none)");
  command->add_option("--remote-base", options->build.remote_base,
                      std::string("what remote addresses start with (default ") +
                          std::string(tools::kDefaultRemoteBase) + ")");
  command->add_option("--signing-key", options->build.signing_key_file,
                      "the PEM file of the Ed25519 private key that signs the remote catalog "
                      "(keep it out of the source tree); without it the catalog is not signed");
  command->add_flag("--quiet", options->quiet, "print nothing on success");
  return Leaf{command, [options] { return RunContentBuild(*options); }};
}

// Nothing else here refers to AddContentBuildCommand; constructing this namespace-scope object is
// what hands it over.
const CommandRegistrar kContentBuild(30, AddContentBuildCommand);

}  // namespace
}  // namespace brenvik::app
