// Copyright 2026 The Brenvik Authors.
// Fuzzes the update rules reader and the version key: rules come from the backend's title data
// and from the stored copy of it, the version from the application's settings. Any bytes: an
// UpdateRulesError or rules that read back the same after writing, an AppVersionFormatError or
// a key that is itself a version of two numbers; never a crash or another exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "appupdate/update_package_remote_data.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto rules = UpdatePackageRemoteData::Parse(text);
    if (rules) {
      const std::string written = rules->ToJson();
      auto again = UpdatePackageRemoteData::Parse(written);
      Check(again != nullptr);
      Check(again->ToJson() == written);
      Check(again->UpdateData.has_value() == rules->UpdateData.has_value());
    }
  } catch (const UpdateRulesError&) {
  }
  try {
    const std::string key = UpdateRulesVersionKey(text);
    Check(UpdateRulesVersionKey(key) == key);
  } catch (const AppVersionFormatError&) {
  }
  return 0;
}
