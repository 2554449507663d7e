// Small files of the host itself (sysfs and procfs attributes, firmware tables) read as
// bytes: the facts the emulated hardware and network queries are made of.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace Kavrel::Platform {

// Up to `limit` bytes of the file; empty when it cannot be read.
std::string ReadHostFile(const std::filesystem::path& file, std::size_t limit = std::size_t{1} << 20);

// Without the blanks (space, tab, CR, LF) and NULs at either end, as attribute files pad
// their values.
std::string TrimBlanks(std::string_view text);

}  // namespace Kavrel::Platform
