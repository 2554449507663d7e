// Bytes as lower-case hexadecimal text and back: digests, key ids and the byte strings
// that text files (the repair journal) carry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Kavrel::Platform {

std::string LowerHex(std::string_view bytes);

// The bytes of lower-case hexadecimal text; nullopt for an odd length or any other
// character.
std::optional<std::string> FromLowerHex(std::string_view hex);

}  // namespace Kavrel::Platform
