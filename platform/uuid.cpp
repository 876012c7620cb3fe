/*
 * Builds UUID text from sixteen bytes: makeUUID draws them at random, nameBasedUUID takes the
 * first sixteen of the name's SHA-256 digest, and canonicalForm stamps version and variant bits
 * into both and writes upper-case hex in 8-4-4-4-12 groups.
 */
#include "platform/uuid.h"

#include "platform/sha256.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>

namespace nodrel::platform {
namespace {

std::string canonicalForm(std::array<std::uint8_t, 16> bytes, std::uint8_t version) {
  // Byte 6's high nibble becomes the version: with version 4, 0xA7 becomes 0x47.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | (version << 4));
  // The top two bits of byte 8 become 10, so 0xFF becomes 0xBF.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace

std::string nameBasedUUID(std::string_view name) {
  const auto digest = sha256Digest(name);
  std::array<std::uint8_t, 16> bytes{};
  std::copy_n(digest.begin(), bytes.size(), bytes.begin());
  return canonicalForm(bytes, 8);
}

std::string makeUUID() {
  std::array<std::uint8_t, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // libcrypto's generator only fails when it cannot seed; the kernel's source still can.
    std::random_device device;
    for (auto& b : bytes) b = static_cast<std::uint8_t>(device());
  }
  return canonicalForm(bytes, 4);
}

}  // namespace nodrel::platform
