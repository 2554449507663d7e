// What a "registry" entry of the check list asks for, worked out from its texts alone:
// which key (root and subkey path), which kind of value, and the expected value. Kept
// apart from the registry itself so that the rules can be tested on plain texts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/kernel/WinTypes.h"
#include "platform/registry/Registry.h"

namespace Kavrel::Assistant {

// The root named before the first backslash, compared in upper case: HKLM or
// HKEY_LOCAL_MACHINE, HKCU or HKEY_CURRENT_USER, HKCR or HKEY_CLASSES_ROOT. Any other
// name selects HKEY_CURRENT_USER.
Platform::HKEY SelectRegistryRoot(std::string_view rootName);

struct RegistryKeyPath {
  Platform::HKEY root = nullptr;
  Platform::WString subKey;
};

// Splits an entry text (UTF-8) at its first backslash into root and subkey path.
// Nothing when the text has no backslash: such a key cannot be opened.
std::optional<RegistryKeyPath> ParseRegistryKeyPath(std::string_view text);

// How the attribute "type" says the value is read and compared.
enum class RegistryValueKind {
  Dword,   // "reg_dword": REG_DWORD, compared under a mask
  String,  // "reg_sz": REG_SZ or REG_EXPAND_SZ, compared exactly
  Binary,  // "reg_binary": REG_BINARY, compared with the start of the expected bytes
  Exists,  // anything else: the value only has to exist
};
RegistryValueKind ParseRegistryValueKind(std::string_view type);

// The longest values read: strings in UTF-16 units, other data in bytes.
constexpr Platform::DWORD kMaxRegistryStringUnits = 512;
constexpr Platform::DWORD kMaxRegistryDataBytes = 4096;

// A signed decimal number: an optional sign, then decimal digits up to the first
// other character ("0x10" is 0, "12ab" is 12, "" is 0). Numbers beyond 32 bits
// saturate at INT32_MIN and INT32_MAX.
std::int32_t ParseRegistryNumber(std::string_view text);

// The mask of a "reg_dword" entry: every bit when the attribute is absent.
Platform::DWORD ParseRegistryMask(std::string_view text);

// Hexadecimal text, two digits per byte in either case; decoding stops at the first
// pair that is not two hexadecimal digits (an odd last digit included).
std::vector<Platform::BYTE> DecodeHexBytes(std::string_view text);

// In order when the masked bits agree.
bool DwordMatches(Platform::DWORD stored, Platform::DWORD expected, Platform::DWORD mask);
// The value a repair writes over a stored one: the expected bits inside the mask, the
// stored bits outside it.
Platform::DWORD MergeMasked(Platform::DWORD stored, Platform::DWORD expected, Platform::DWORD mask);
// The stored bytes must equal the first as many expected bytes; stored bytes beyond
// the expected ones never match.
bool BinaryMatches(std::span<const Platform::BYTE> stored, std::span<const Platform::BYTE> expected);

}  // namespace Kavrel::Assistant
