// Copyright 2026 The Brenvik Authors.
#include "core/zip_utility.h"

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/codec/codec.h"
#include "platform/engine/build_settings.h"

namespace {

namespace codec = brenvik::codec;

constexpr std::string_view kKeySetting = "ZipUtility.key";
constexpr std::string_view kIvSetting = "ZipUtility.iv";

[[noreturn]] void Fail(std::string_view what) {
  throw ZipUtilityError("ZipUtility: " + std::string(what));
}

// The codec's phrase, said of this packer's layers: the plaintext is (or is not) a gzip
// member, the packed data fails the padding check.
[[noreturn]] void Fail(const codec::CodecError& error) {
  if (error.IsNotGzip()) Fail("plaintext is " + std::string(error.what()));
  if (error.IsBadPadding()) Fail("packed " + std::string(error.what()));
  Fail(error.what());
}

// ---- Key and IV ----

struct CipherKeys {
  std::array<std::uint8_t, codec::kAes256KeySize> key{};
  std::array<std::uint8_t, codec::kAesBlockSize> iv{};
  CipherKeys() = default;
  CipherKeys(const CipherKeys&) = delete;
  CipherKeys& operator=(const CipherKeys&) = delete;
  ~CipherKeys() {
    codec::SecureWipe(key);
    codec::SecureWipe(iv);
  }
};

// Decodes standard Base64 text with padding (RFC 4648) that must give exactly `out.size()`
// bytes. The text's value never reaches the error message.
void DecodeSetting(std::string_view name, std::span<std::uint8_t> out) {
  const std::optional<std::string> text = brenvik::engine::BuildSettings::Get(name);
  if (!text) Fail("missing build setting " + std::string(name));
  const std::size_t expected_chars = (out.size() + 2) / 3 * 4;
  // With the text's length fixed, an exact decoded length also fixes the padding.
  const std::optional<std::size_t> decoded =
      text->size() == expected_chars ? codec::DecodeBase64(*text, out) : std::nullopt;
  if (decoded != out.size()) {
    codec::SecureWipe(out);
    Fail("build setting " + std::string(name) + " is not standard Base64 of " +
         std::to_string(out.size()) + " bytes (" + std::to_string(expected_chars) + " characters)");
  }
}

std::mutex& KeysMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<const CipherKeys>& KeysSlot() {
  static std::shared_ptr<const CipherKeys> keys;
  return keys;
}

// The decoded pair, read from the build settings on first use. A failure leaves nothing cached,
// so a later call reads the settings again.
std::shared_ptr<const CipherKeys> Keys() {
  std::lock_guard lock(KeysMutex());
  auto& slot = KeysSlot();
  if (!slot) {
    auto keys = std::make_shared<CipherKeys>();
    DecodeSetting(kKeySetting, keys->key);
    DecodeSetting(kIvSetting, keys->iv);
    slot = std::move(keys);
  }
  return slot;
}

}  // namespace

std::vector<std::uint8_t> ZipUtility::CompressBytes2(std::span<const std::uint8_t> inputData) {
  const std::shared_ptr<const CipherKeys> keys = Keys();
  try {
    const std::vector<std::uint8_t> member = codec::GzipCompress(inputData);
    return codec::Aes256CbcEncrypt(keys->key, keys->iv, member);
  } catch (const codec::CodecError& e) {
    Fail(e);
  }
}

std::vector<std::uint8_t> ZipUtility::DecompressBytes2(std::span<const std::uint8_t> inputData) {
  if (inputData.empty()) Fail("packed data is empty (it holds at least one 16-byte block)");
  if (inputData.size() % codec::kAesBlockSize != 0) {
    Fail("packed data of " + std::to_string(inputData.size()) +
         " bytes is not a whole number of 16-byte blocks");
  }
  const std::shared_ptr<const CipherKeys> keys = Keys();
  try {
    const std::vector<std::uint8_t> member =
        codec::Aes256CbcDecrypt(keys->key, keys->iv, inputData);
    return codec::GzipDecompress(member);
  } catch (const codec::CodecError& e) {
    Fail(e);
  }
}

void ZipUtility::ResetKeysForTesting() {
  std::lock_guard lock(KeysMutex());
  KeysSlot().reset();
}
