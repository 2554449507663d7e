// The browser's Compatibility View list, the binary value "UserFilter": a 24-byte
// header (0x00001F41, 0xBAAD0853, the number of entries, a size counter that grows by
// 2 x length + 18 per entry, 1, a second entry counter), then per entry 16 bytes (12,
// a 64-bit time, 1), a 16-bit length and the site in UTF-16 without terminator. All
// numbers little-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Assistant {

// At most this much of the value is read; a larger value is left as it is.
inline constexpr std::size_t kMaxCompatibilityListBytes = 65536;

// The sites of the list, in order; nullopt when the header is short or an entry runs
// past the end (the counts promise more than the value holds).
std::optional<std::vector<Platform::WString>> ParseCompatibilityList(const std::vector<std::uint8_t>& value);

// Whether the site begins with one of the listed sites, compared without regard to
// case.
bool CompatibilityListCovers(const std::vector<Platform::WString>& sites, Platform::WStringView site);

// The value with the site appended and the counters grown; an empty value starts a new
// list. nullopt when the site is longer than an entry can hold.
std::optional<std::vector<std::uint8_t>> AppendCompatibilitySite(std::vector<std::uint8_t> value,
                                                                 Platform::WStringView site);

}  // namespace Kavrel::Assistant
