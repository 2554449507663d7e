/*
 * Converts bytes to lower-case hexadecimal text, two digits per byte with the high nibble first,
 * and back again, refusing upper-case digits.
 */
#include "platform/kernel/HexText.h"

namespace Kavrel::Platform {

std::string LowerHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The unsigned cast keeps bytes above 0x7f from going negative: byte 0xAB gives digits 'a'
    // then 'b'.
    const auto byte = static_cast<unsigned char>(bytes[i]);
    hex[2 * i] = kDigits[byte >> 4];
    hex[2 * i + 1] = kDigits[byte & 15];
  }
  return hex;
}

std::optional<std::string> FromLowerHex(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int value = 0;
    for (char c : hex.substr(i, 2)) {
      // Each digit shifts in one nibble: "7f" gives 0x7, then 0x7f.
      value <<= 4;
      if (c >= '0' && c <= '9') value |= c - '0';
      else if (c >= 'a' && c <= 'f') value |= c - 'a' + 10;
      else return std::nullopt;
    }
    bytes += static_cast<char>(value);
  }
  return bytes;
}

}  // namespace Kavrel::Platform
