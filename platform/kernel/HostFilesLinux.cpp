/*
 * Reads small host files in 4 KiB chunks up to a byte limit and trims their padding; a file that
 * cannot be opened reads as empty.
 */
#include "platform/kernel/HostFiles.h"

#include <algorithm>
#include <fstream>

namespace Kavrel::Platform {

std::string ReadHostFile(const std::filesystem::path& file, std::size_t limit) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes;
  char chunk[4096];
  while (in && bytes.size() < limit) {
    // Each read asks only for what the limit still allows, so the result never exceeds the limit.
    in.read(chunk, static_cast<std::streamsize>(std::min(sizeof chunk, limit - bytes.size())));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return bytes;
}

std::string TrimBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; };
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  return std::string(text);
}

}  // namespace Kavrel::Platform
