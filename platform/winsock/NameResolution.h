// Name resolution as Windows does it on the emulated computer: the emulated hosts file
// first, then the real resolver of this machine. The calls follow Windows Sockets and
// the DNS API (getaddrinfo, gethostbyname, gethostbyaddr, DnsQuery_A) and answer with
// addresses rather than their structures.
#pragma once

#include <string_view>
#include <vector>

#include "platform/winsock/HostsFile.h"

namespace Kavrel::Platform {

// Windows Sockets errors.
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_DATA = 11004;

// getaddrinfo (no service, stream sockets): the addresses of name of the family
// (AF_UNSPEC_: both). A literal address answers itself; a name the hosts file lists
// answers with the hosts file's addresses of that family, else the real resolver's.
// 0, or a WSA error with no addresses.
int GetAddrInfo(std::string_view name, int family, std::vector<IpAddress>* addresses);

// gethostname: the computer's host name. 0, or WSAEFAULT when it cannot be read.
int GetHostName(std::string* name);

// gethostbyname: the IPv4 addresses of name, hosts file first. The computer's own name
// then answers, as Windows' resolver does, with the IPv4 addresses of its network
// adapters that are up (loopback only when there are none), and any other name with
// the real resolver's.
int GetHostByName(std::string_view name, std::vector<IpAddress>* addresses);

// gethostbyaddr for an IPv4 address: 0 when the hosts file lists it or the real
// resolver knows a name for it; the entry's address is then the address itself.
int GetHostByAddr(const IpAddress& address, std::vector<IpAddress>* addresses);

// DnsQuery_A for type A with standard options: the first IPv4 address (a literal
// address answers itself). 0, or a DNS error (DNS_ERROR_RCODE_NAME_ERROR, 9003).
constexpr int DNS_ERROR_RCODE_NAME_ERROR = 9003;
int DnsQueryA(std::string_view name, IpAddress* first);

}  // namespace Kavrel::Platform
