/*
 * Parses the text attributes of registry entries into roots, key paths, value kinds, numbers,
 * masks and bytes. It also compares or merges stored values with expected ones under a mask. Apart
 * from a key path without a backslash, malformed text falls back to a default rather than failing.
 */
#include "engine/RegistryEntry.h"

#include <algorithm>
#include <limits>

#include "platform/kernel/Text.h"

namespace Kavrel::Assistant {

using namespace Kavrel::Platform;

HKEY SelectRegistryRoot(std::string_view rootName) {
  const std::string upper = ToUpperUtf8(rootName);
  if (upper == "HKLM" || upper == "HKEY_LOCAL_MACHINE") return HKEY_LOCAL_MACHINE;
  if (upper == "HKCR" || upper == "HKEY_CLASSES_ROOT") return HKEY_CLASSES_ROOT;
  // The name is compared upper-cased; any other root, including "HKCU" and "HKEY_USERS", selects
  // HKEY_CURRENT_USER.
  return HKEY_CURRENT_USER;
}

std::optional<RegistryKeyPath> ParseRegistryKeyPath(std::string_view text) {
  const std::size_t slash = text.find('\\');
  if (slash == std::string_view::npos) return std::nullopt;
  return RegistryKeyPath{SelectRegistryRoot(text.substr(0, slash)), Utf8ToUtf16(text.substr(slash + 1))};
}

RegistryValueKind ParseRegistryValueKind(std::string_view type) {
  if (type == "reg_dword") return RegistryValueKind::Dword;
  if (type == "reg_sz") return RegistryValueKind::String;
  if (type == "reg_binary") return RegistryValueKind::Binary;
  return RegistryValueKind::Exists;
}

std::int32_t ParseRegistryNumber(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulate the magnitude in 64 bits and stop growing it once it is past any 32-bit
  // value, so that a long run of digits cannot overflow.
  constexpr std::int64_t kBeyond = std::int64_t{1} << 32;
  std::int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    magnitude = std::min(magnitude * 10 + (text[i] - '0'), kBeyond);
  // Digits stop at the first other character, and no digits give 0. Out-of-range values clamp:
  // "4294967295" gives 2147483647.
  const std::int64_t value = negative ? -magnitude : magnitude;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

DWORD ParseRegistryMask(std::string_view text) {
  // An absent mask compares all bits. A given mask goes through the signed parse, so "-1" becomes
  // 0xFFFFFFFF.
  return text.empty() ? 0xFFFFFFFFu : static_cast<DWORD>(ParseRegistryNumber(text));
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::vector<BYTE> DecodeHexBytes(std::string_view text) {
  std::vector<BYTE> bytes;
  // Pairs are read until one holds a non-hexadecimal digit, and an odd last digit is dropped:
  // "0aFz12" gives the single byte 0x0A.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) break;
    bytes.push_back(static_cast<BYTE>(high << 4 | low));
  }
  return bytes;
}

bool DwordMatches(DWORD stored, DWORD expected, DWORD mask) { return (stored & mask) == (expected & mask); }

// Example: stored 0x1200, expected 0x0034 and mask 0xFF give 0x1234.
DWORD MergeMasked(DWORD stored, DWORD expected, DWORD mask) { return (expected & mask) | (stored & ~mask); }

bool BinaryMatches(std::span<const BYTE> stored, std::span<const BYTE> expected) {
  // The stored bytes match when they equal the start of the expected ones, so an empty stored
  // value matches anything.
  return stored.size() <= expected.size() && std::equal(stored.begin(), stored.end(), expected.begin());
}

}  // namespace Kavrel::Assistant
