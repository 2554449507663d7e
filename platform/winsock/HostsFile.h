// The emulated computer's hosts file, %SystemRoot%\System32\drivers\etc\hosts, as the
// name resolution of Windows reads it: lines of an address and one or more names,
// "#" starting a comment, names compared without regard to case.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

// Address families, with Windows' numbers.
constexpr int AF_UNSPEC_ = 0;
constexpr int AF_INET_ = 2;
constexpr int AF_INET6_ = 23;

struct IpAddress {
  int family = AF_INET_;
  std::array<BYTE, 16> bytes{};  // network order; the first 4 for IPv4
  bool operator==(const IpAddress&) const = default;
};

// A literal address in its usual text form ("10.0.0.1", "::1"), or nullopt.
std::optional<IpAddress> ParseIpLiteral(std::string_view text);

// The IPv4 address's dotted-decimal text ("10.0.0.1").
std::string DottedIpv4(const IpAddress& address);

// The addresses the hosts text gives name, of the family asked for (AF_UNSPEC_: both),
// in the order of the file. Lines that are not text (NUL bytes) are skipped.
std::vector<IpAddress> HostsFileAddresses(std::string_view hostsText, std::string_view name, int family);
// Whether the hosts text has a line for the address (the reverse look-up).
bool HostsFileHasAddress(std::string_view hostsText, const IpAddress& address);

// The emulated hosts file's content; nullopt when it cannot be read or is larger than
// the resolver reads (16 MiB).
std::optional<std::string> ReadHostsFile();

}  // namespace Kavrel::Platform
