// The computer's names and the host's own addresses, as Windows gives them.
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/ComputerName.h"
#include "platform/winsock/NameResolution.h"

using namespace Kavrel::Platform;

namespace {

// Walks the host's interface list and returns the IPv4 address of the first interface that is up
// and not loopback. It returns nullopt when getifaddrs fails or when no such interface exists, and
// the list is freed on every path after it was obtained.
std::optional<IpAddress> FirstAdapterAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<IpAddress> found;
  // The `!found` condition stops the walk at the first match, so later adapters are never looked
  // at.
  for (const ifaddrs* e = list; e && !found; e = e->ifa_next) {
    if (!e->ifa_addr || e->ifa_addr->sa_family != AF_INET || !(e->ifa_flags & IFF_UP) || (e->ifa_flags & IFF_LOOPBACK))
      continue;
    IpAddress a;
    // sin_addr holds the four address bytes in network order, and they are copied unchanged into
    // the first four bytes of IpAddress.
    std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in*>(e->ifa_addr)->sin_addr, 4);
    found = a;
  }
  freeifaddrs(list);
  return found;
}

// The cases expect NetBiosName to keep the text before the first dot, upper-case it and keep at
// most 15 characters, so "a-very-long-host-name" becomes the 15 characters "A-VERY-LONG-HOS". An
// empty name stays empty.
TEST(ComputerName, NetBiosNameIsTheFirstLabelUpperCasedAndCut) {
  const struct {
    const char* host;
    const char* netbios;
  } cases[] = {
      {"vm", "VM"},
      {"desk-07.branch.example", "DESK-07"},
      {"a-very-long-host-name", "A-VERY-LONG-HOS"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NetBiosName(c.host), c.netbios) << c.host;
}

TEST(ComputerName, GetComputerNameAFollowsWindowsSizes) {
  const std::string expected = NetBiosName(HostName());
  ASSERT_FALSE(expected.empty());
  // Null buffer and size pointers are rejected before anything else, with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(GetComputerNameA(nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  char small[1] = {'x'};
  DWORD size = 1;
  // A one-byte buffer fails and gets back the size needed including the terminator, so a name "VM"
  // would report 3. The buffer's byte is left untouched.
  EXPECT_FALSE(GetComputerNameA(small, &size));
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(size, expected.size() + 1);
  EXPECT_EQ(small[0], 'x');
  char name[MAX_COMPUTERNAME_LENGTH + 1];
  size = sizeof name;
  // On success the size counts only characters, without the terminator.
  ASSERT_TRUE(GetComputerNameA(name, &size));
  EXPECT_EQ(size, expected.size());
  EXPECT_EQ(std::string(name), expected);
}

TEST(ComputerName, OwnNameResolvesToTheAdaptersAddresses) {
  std::string host;
  ASSERT_EQ(GetHostName(&host), 0);
  std::vector<IpAddress> byHostName, byNetBios;
  ASSERT_EQ(GetHostByName(host, &byHostName), 0);
  ASSERT_EQ(GetHostByName(NetBiosName(host), &byNetBios), 0);
  // The NetBIOS form must resolve to exactly the same address list as the full host name.
  EXPECT_EQ(byHostName, byNetBios);
  ASSERT_FALSE(byHostName.empty());
  // With an adapter up, its address is there and loopback is not, whatever the host's
  // resolver says of the name (this machine kind's /etc/hosts gives 127.0.0.1).
  const std::optional<IpAddress> adapter = FirstAdapterAddress();
  if (!adapter) GTEST_SKIP() << "no adapter with an IPv4 address is up here";
  EXPECT_NE(std::find(byHostName.begin(), byHostName.end(), *adapter), byHostName.end());
  // No address from the 127.x.x.x range may appear at all.
  for (const IpAddress& a : byHostName) EXPECT_NE(a.bytes[0], 127);
}

}  // namespace
