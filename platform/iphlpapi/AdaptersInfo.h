// The IP Helper's adapter list (GetAdaptersInfo) from this machine's real network
// interfaces: sysfs (<root>/class/net/<name>/{type,address,ifindex,device,wireless,
// phy80211}) for the adapters, their kinds and hardware addresses, the kernel's IPv4
// addresses and routes for their addresses and gateways. The sysfs root is
// KAVREL_NET_SYSFS when set, else /sys, as the USB walker keeps its own.
//
// The records keep Windows' IP_ADAPTER_INFO layout: a linked list of records in the
// caller's buffer, each with its first address inline and further addresses as records
// after the adapters. Nothing is cached: every call reads the interfaces again.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

using UINT = std::uint32_t;

constexpr int MAX_ADAPTER_NAME_LENGTH = 256;
constexpr int MAX_ADAPTER_DESCRIPTION_LENGTH = 128;
constexpr int MAX_ADAPTER_ADDRESS_LENGTH = 8;

// Adapter kinds (IP_ADAPTER_INFO.Type).
constexpr UINT MIB_IF_TYPE_OTHER = 1;
constexpr UINT MIB_IF_TYPE_ETHERNET = 6;
constexpr UINT MIB_IF_TYPE_PPP = 23;
constexpr UINT MIB_IF_TYPE_LOOPBACK = 24;
constexpr UINT IF_TYPE_IEEE80211 = 71;

struct IP_ADDRESS_STRING {
  char String[16];
};
using IP_MASK_STRING = IP_ADDRESS_STRING;

struct IP_ADDR_STRING {
  IP_ADDR_STRING* Next;
  IP_ADDRESS_STRING IpAddress;
  IP_MASK_STRING IpMask;
  DWORD Context;
};

struct IP_ADAPTER_INFO {
  IP_ADAPTER_INFO* Next;
  DWORD ComboIndex;
  char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
  char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
  UINT AddressLength;
  BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
  DWORD Index;
  UINT Type;
  UINT DhcpEnabled;
  IP_ADDR_STRING* CurrentIpAddress;
  IP_ADDR_STRING IpAddressList;
  IP_ADDR_STRING GatewayList;
  IP_ADDR_STRING DhcpServer;
  BOOL HaveWins;
  IP_ADDR_STRING PrimaryWinsServer;
  IP_ADDR_STRING SecondaryWinsServer;
  std::time_t LeaseObtained;
  std::time_t LeaseExpires;
};

// One IPv4 address of an interface in dotted form, with its mask.
struct Ipv4Binding {
  std::string address;
  std::string mask;
};

// What one network interface tells of itself.
struct NetAdapterFacts {
  std::string name;
  DWORD index = 0;
  UINT type = MIB_IF_TYPE_OTHER;
  std::vector<BYTE> hardwareAddress;
  std::vector<Ipv4Binding> addresses;  // none: the adapter lists "0.0.0.0"
  std::string gateway;                 // empty: "0.0.0.0"
};

// The interfaces below <sysfsRoot>/class/net in index order, each with the kind that
// its Linux type and links give: Ethernet (ARPHRD_ETHER with a device link; IEEE 802.11
// when it is wireless), PPP, loopback, else "other". `ipv4` and `gateways` give the
// addresses by interface name.
std::vector<NetAdapterFacts> ReadNetAdapters(const std::filesystem::path& sysfsRoot,
                                             const std::vector<std::pair<std::string, Ipv4Binding>>& ipv4,
                                             const std::vector<std::pair<std::string, std::string>>& gateways);

// Writes the adapters as GetAdaptersInfo does: ERROR_INVALID_PARAMETER without a size,
// ERROR_NO_DATA without adapters, ERROR_BUFFER_OVERFLOW with the needed size in *size
// when the buffer (null counts as none) is smaller, else ERROR_SUCCESS with the list.
DWORD WriteAdaptersInfo(const std::vector<NetAdapterFacts>& adapters, IP_ADAPTER_INFO* buffer, ULONG* size);

// GetAdaptersInfo over this machine's interfaces.
DWORD GetAdaptersInfo(IP_ADAPTER_INFO* adapterInfo, ULONG* size);

}  // namespace Kavrel::Platform
