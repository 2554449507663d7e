/*
 * Resolves names in a fixed order. An IP literal answers itself, then the emulated hosts file is
 * checked. For IPv4 queries the computer's own name answers with its adapter addresses, and last
 * comes the host's getaddrinfo. LookUp holds that order; GetAddrInfo, GetHostByName and DnsQueryA
 * call it, the last two fixed to IPv4, while GetHostByAddr checks the hosts file and then reverse
 * DNS.
 */
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "platform/kernel/ComputerName.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/winsock/NameResolution.h"

namespace Kavrel::Platform {
namespace {

// Names longer than DNS allows are refused before any look-up.
constexpr size_t kMaxNameLength = 255;

// A failing name makes LookUp return WSAEINVAL.
bool Acceptable(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNameLength && name.find('\0') == std::string_view::npos;
}

// Maps Windows family numbers to the host's; anything else, AF_UNSPEC_ included, becomes
// AF_UNSPEC.
int HostFamily(int family) {
  if (family == AF_INET_) return AF_INET;
  if (family == AF_INET6_) return AF_INET6;
  return AF_UNSPEC;
}

// The real resolver of this machine.
int RealLookUp(std::string_view name, int family, std::vector<IpAddress>* addresses) {
  addrinfo hints{};
  hints.ai_family = HostFamily(family);
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string node(name);
  const int error = getaddrinfo(node.c_str(), nullptr, &hints, &list);
  // EAI_AGAIN becomes WSATRY_AGAIN and every other failure WSAHOST_NOT_FOUND.
  if (error != 0) return error == EAI_AGAIN ? WSATRY_AGAIN : WSAHOST_NOT_FOUND;
  // Entries of other families are skipped; the SOCK_STREAM hint keeps each address from repeating
  // per socket type.
  for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
    IpAddress address;
    if (entry->ai_family == AF_INET) {
      address.family = AF_INET_;
      std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, 4);
    } else if (entry->ai_family == AF_INET6) {
      address.family = AF_INET6_;
      std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr,
                  16);
    } else {
      continue;
    }
    addresses->push_back(address);
  }
  freeaddrinfo(list);
  // A successful lookup with no usable entries reports WSANO_DATA.
  return addresses->empty() ? WSANO_DATA : 0;
}

// Matches the host name or its NetBIOS form without regard to case; an empty host name matches
// nothing.
bool IsOwnName(std::string_view name) {
  const std::string host = HostName();
  return !host.empty() && (EqualsNoCase(name, host) || EqualsNoCase(name, NetBiosName(host)));
}

// The IPv4 addresses of the adapters that are up, loopback last.
std::vector<IpAddress> AdapterAddresses() {
  std::vector<IpAddress> adapters, loopback;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return adapters;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // Only IPv4 addresses of interfaces that are up are counted, and entries without an address
    // are skipped.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP)) continue;
    IpAddress address;
    std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, 4);
    ((entry->ifa_flags & IFF_LOOPBACK) ? loopback : adapters).push_back(address);
  }
  freeifaddrs(list);
  // Loopback is returned only when no other adapter is up, so it never mixes with real addresses.
  return adapters.empty() ? loopback : adapters;
}

int LookUp(std::string_view name, int family, std::vector<IpAddress>* addresses) {
  addresses->clear();
  if (!Acceptable(name)) return WSAEINVAL;
  if (const std::optional<IpAddress> literal = ParseIpLiteral(name)) {
    // A literal of the other family fails here instead of going on to the resolver.
    if (family != AF_UNSPEC_ && literal->family != family) return WSAHOST_NOT_FOUND;
    addresses->push_back(*literal);
    return 0;
  }
  if (const std::optional<std::string> hosts = ReadHostsFile()) {
    *addresses = HostsFileAddresses(*hosts, name, family);
    if (!addresses->empty()) {
      KAVREL_TRACE(net, "resolve %.*s: %zu addresses from the hosts file", static_cast<int>(name.size()),
                   name.data(), addresses->size());
      return 0;
    }
  }
  // Only IPv4 queries use the adapter list; with none up, the real resolver is asked.
  if (family == AF_INET_ && IsOwnName(name)) {
    *addresses = AdapterAddresses();
    if (!addresses->empty()) return 0;
  }
  const int error = RealLookUp(name, family, addresses);
  KAVREL_TRACE(net, "resolve %.*s: %zu addresses from the resolver (error %d)", static_cast<int>(name.size()),
               name.data(), addresses->size(), error);
  return error;
}

}  // namespace

int GetAddrInfo(std::string_view name, int family, std::vector<IpAddress>* addresses) {
  return LookUp(name, family, addresses);
}

int GetHostName(std::string* name) {
  *name = HostName();
  return name->empty() ? WSAEFAULT : 0;
}

int GetHostByName(std::string_view name, std::vector<IpAddress>* addresses) {
  return LookUp(name, AF_INET_, addresses);
}

// The answer is the address itself, never a name, so only knowing that some name exists matters.
int GetHostByAddr(const IpAddress& address, std::vector<IpAddress>* addresses) {
  addresses->clear();
  if (address.family != AF_INET_) return WSAEINVAL;
  bool known = false;
  if (const std::optional<std::string> hosts = ReadHostsFile()) known = HostsFileHasAddress(*hosts, address);
  if (!known) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    std::memcpy(&socketAddress.sin_addr, address.bytes.data(), 4);
    // NI_NAMEREQD makes getnameinfo fail instead of returning the numeric form, so only a real
    // reverse entry counts.
    char name[NI_MAXHOST];
    known = getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress, name,
                        sizeof name, nullptr, 0, NI_NAMEREQD) == 0;
  }
  if (!known) return WSAHOST_NOT_FOUND;
  addresses->push_back(address);
  return 0;
}

int DnsQueryA(std::string_view name, IpAddress* first) {
  std::vector<IpAddress> addresses;
  // Every LookUp failure, WSAEINVAL and WSATRY_AGAIN included, becomes the single name error.
  if (LookUp(name, AF_INET_, &addresses) != 0 || addresses.empty()) return DNS_ERROR_RCODE_NAME_ERROR;
  *first = addresses.front();
  return 0;
}

}  // namespace Kavrel::Platform
