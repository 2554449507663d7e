/*
 * Parses hosts-file text and reads the emulated computer's hosts file. ForEachLine does the
 * parsing: it splits the text into lines, strips comments and splits each line into
 * blank-separated fields. It hands every line whose first field is an IP literal to a visitor,
 * which can stop the walk. HostsFileAddresses and HostsFileHasAddress are the forward and reverse
 * look-ups built on it, and ReadHostsFile supplies the text separately.
 */
#include "platform/winsock/HostsFile.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <span>

#include "platform/kernel/File.h"
#include "platform/kernel/WinPath.h"

namespace Kavrel::Platform {
namespace {

// 16 MiB; a larger file is treated as unreadable.
constexpr DWORD kMaxHostsBytes = 16u << 20;

// Newline is left out because lines are already split on it; the CR left by CRLF endings counts as
// blank.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Folds ASCII only, so bytes outside A-Z, UTF-8 included, must match exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Calls visit(address, names...) for each line with an address, until it returns true.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // After the last line this passes text.size(), which ends the loop, so a trailing newline adds
    // no empty line.
    start = end + 1;
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    // A line containing a NUL byte is skipped whole.
    if (line.find('\0') != std::string_view::npos) continue;
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
      while (at < line.size() && IsBlank(line[at])) ++at;
      const size_t from = at;
      while (at < line.size() && !IsBlank(line[at])) ++at;
      if (at > from) fields.push_back(line.substr(from, at - from));
    }
    // A line with an address but no names, or one whose first field is not an address, is ignored.
    if (fields.size() < 2) continue;
    const std::optional<IpAddress> address = ParseIpLiteral(fields[0]);
    if (!address) continue;
    // The span views a vector local to this line, so a visitor must not keep it.
    if (visit(*address, std::span(fields).subspan(1))) return;
  }
}

}  // namespace

std::string DottedIpv4(const IpAddress& address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address.bytes[0], address.bytes[1], address.bytes[2],
                address.bytes[3]);
  return text;
}

std::optional<IpAddress> ParseIpLiteral(std::string_view text) {
  // Anything longer than 63 characters is rejected outright; the copy exists because inet_pton
  // needs a terminated string.
  if (text.empty() || text.size() > 63) return std::nullopt;
  const std::string copy(text);
  IpAddress address;
  // IPv4 is tried first, and inet_pton accepts only four-part dotted decimal, so "10.1" is no
  // address.
  if (inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) {
    address.family = AF_INET_;
    return address;
  }
  if (inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) == 1) {
    address.family = AF_INET6_;
    return address;
  }
  return std::nullopt;
}

std::vector<IpAddress> HostsFileAddresses(std::string_view hostsText, std::string_view name, int family) {
  std::vector<IpAddress> found;
  if (name.empty()) return found;
  // The visitor never returns true, so every line is scanned and each matching line adds its
  // address once, in file order; duplicate lines give duplicate addresses.
  ForEachLine(hostsText, [&](const IpAddress& address, std::span<std::string_view> names) {
    if (family != AF_UNSPEC_ && address.family != family) return false;
    for (std::string_view candidate : names)
      if (EqualNoCase(candidate, name)) {
        found.push_back(address);
        break;
      }
    return false;
  });
  return found;
}

bool HostsFileHasAddress(std::string_view hostsText, const IpAddress& address) {
  bool found = false;
  ForEachLine(hostsText, [&](const IpAddress& candidate, std::span<std::string_view>) {
    // Stops at the first line whose address equals the given one in family and all 16 bytes; the
    // names are not looked at.
    found = candidate == address;
    return found;
  });
  return found;
}

std::optional<std::string> ReadHostsFile() {
  const WString path = ExpandEnvironmentStrings(u"%SystemRoot%\\System32\\drivers\\etc\\hosts");
  // Sharing every mode lets the read succeed while another handle has the file open for writing or
  // deletion.
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> text;
  LARGE_INTEGER size;
  // An empty file yields "" without calling ReadFile, and a short read keeps only the bytes
  // actually read.
  if (GetFileSizeEx(file, &size) && size.QuadPart >= 0 && size.QuadPart <= kMaxHostsBytes) {
    std::string content(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (content.empty() ||
        (ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &read, nullptr))) {
      content.resize(read);
      text = std::move(content);
    }
  }
  CloseHandle(file);
  return text;
}

}  // namespace Kavrel::Platform
