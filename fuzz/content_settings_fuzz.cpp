// Copyright 2026 The Brenvik Authors.
// Fuzzes the content settings reader: any bytes give settings or a status with a message, never
// a crash, a hang or an exception. Settings that read are written back (what the reader takes,
// the writer writes, and it reads back equal), and their remote paths expand against their own
// defaults or fail with a status.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/catalog/content_settings.h"
#include "platform/catalog/placeholders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik::catalog;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  FormatResult<ContentSettings> read = ReadContentSettings(text, "fuzz");
  if (!read.ok()) {
    if (read.status().message().empty()) std::abort();
    return 0;
  }
  const ContentSettings& settings = read.value();
  FormatResult<std::string> written = WriteContentSettings(settings);
  if (!written.ok()) std::abort();
  FormatResult<ContentSettings> again = ReadContentSettings(written.value(), "rewritten");
  if (!again.ok() || !(again.value() == settings)) std::abort();
  for (const std::string& path :
       {settings.main_catalog.remote_catalog, settings.main_catalog.remote_hash}) {
    FormatResult<std::string> expanded = ExpandPlaceholders(path, settings.placeholder_defaults);
    if (!expanded.ok() && expanded.status().message().empty()) std::abort();
  }
  return 0;
}
