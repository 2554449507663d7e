// Name resolution for the "dns" kind: a host name's addresses as texts (IPv4 in dotted
// decimal, then the last IPv6 address in the program's own short form), the "ip" list
// of an entry, and whether the browser's connection goes through a proxy (when it does,
// answers of this computer's resolver say nothing about the bank's names).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Kavrel::Assistant {

// Buffer size the IPv6 text needs, terminator included.
inline constexpr std::size_t kIPv6TextBuffer = 65;

// Writes the IPv6 text of the 16 address bytes into buffer: eight groups of
// lower-case hexadecimal digits without leading zeros, separated by ":", where the
// first run of three or more zero groups that starts within the first six groups is
// written as "::" (the run taking in every zero group that follows); shorter and later
// runs are written as "0". 0, or ENOSPC (and nothing written) when size < 65.
int FormatIPv6(const std::array<std::uint8_t, 16>& bytes, char* buffer, std::size_t size);

// The addresses of name, as texts: the IPv4 addresses (of gethostbyname, or of
// gethostbyaddr for a dotted address, else the first of a direct DNS query), then the
// text of the last IPv6 address getaddrinfo gives. Empty when nothing resolves.
std::vector<std::string> ResolveHostName(std::string_view name);

// The "ip" attribute split at "|": every text between two separators is one address
// (empty ones too), a trailing empty text is none.
std::vector<std::string> SplitIpList(std::string_view list);

// Whether the browser's LAN connection uses a proxy server or a configuration script.
bool ProxyInUse();

}  // namespace Kavrel::Assistant
