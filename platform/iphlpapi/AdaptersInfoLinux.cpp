/*
 * GetAdaptersInfo gathers three inputs fresh on each call: the kernel's IPv4 addresses from
 * getifaddrs, default-route gateways from /proc/net/route, and the interface folders under sysfs.
 * ReadNetAdapters joins them by interface name into NetAdapterFacts sorted by index.
 * WriteAdaptersInfo then checks the size before any write and lays the list into the caller's
 * buffer: all adapter records first, then one IP_ADDR_STRING for each address beyond an adapter's
 * first, chained from that adapter's inline entry.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/iphlpapi/AdaptersInfo.h"
#include "platform/kernel/HostFiles.h"
#include "platform/kernel/Trace.h"

namespace Kavrel::Platform {
namespace fs = std::filesystem;
namespace {

// An interface's attribute file, one value.
std::string Attribute(const fs::path& file) { return TrimBlanks(ReadHostFile(file, 4096)); }

// symlink_status tests the link itself, so a dangling link still counts as present; a failed
// status counts as absent.
bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// "02:fc:00:00:00:01" -> bytes; nothing for a malformed text.
std::vector<BYTE> ParseHardwareAddress(const std::string& text) {
  // Each colon-separated field must hold one or two hex digits; for example, "02:fc" gives {0x02,
  // 0xfc}. Empty text yields no bytes, and more than 8 bytes also yields none, so the result
  // always fits Address.
  std::vector<BYTE> bytes;
  std::istringstream in(text);
  std::string pair;
  while (std::getline(in, pair, ':')) {
    if (pair.empty() || pair.size() > 2) return {};
    char* end = nullptr;
    const unsigned long value = std::strtoul(pair.c_str(), &end, 16);
    if (*end != '\0') return {};
    bytes.push_back(static_cast<BYTE>(value));
  }
  return bytes.size() <= MAX_ADAPTER_ADDRESS_LENGTH ? bytes : std::vector<BYTE>{};
}

// A missing or unreadable type file gives 0 from atoi, which falls through to "other"; an
// Ethernet-framed interface without a device link is also "other".
UINT AdapterType(const fs::path& folder) {
  const int linuxType = std::atoi(Attribute(folder / "type").c_str());
  if (linuxType == ARPHRD_LOOPBACK) return MIB_IF_TYPE_LOOPBACK;
  if (linuxType == ARPHRD_PPP) return MIB_IF_TYPE_PPP;
  if (linuxType == ARPHRD_ETHER && Exists(folder / "device")) {
    const bool wireless = Exists(folder / "wireless") || Exists(folder / "phy80211");
    return wireless ? IF_TYPE_IEEE80211 : MIB_IF_TYPE_ETHERNET;
  }
  return MIB_IF_TYPE_OTHER;
}

// Truncates to room - 1 characters and always terminates; room must be at least 1.
void CopyText(char* target, std::size_t room, const std::string& text) {
  const std::size_t n = std::min(room - 1, text.size());
  std::memcpy(target, text.data(), n);
  target[n] = '\0';
}

void SetAddress(IP_ADDR_STRING* entry, const std::string& address, const std::string& mask) {
  CopyText(entry->IpAddress.String, sizeof entry->IpAddress.String, address);
  CopyText(entry->IpMask.String, sizeof entry->IpMask.String, mask);
}

std::string Dotted(const sockaddr* address) {
  if (address == nullptr || address->sa_family != AF_INET) return "0.0.0.0";
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  return text;
}

std::vector<std::pair<std::string, Ipv4Binding>> KernelIpv4Addresses() {
  std::vector<std::pair<std::string, Ipv4Binding>> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    out.push_back({a->ifa_name, {Dotted(a->ifa_addr), Dotted(a->ifa_netmask)}});
  }
  ::freeifaddrs(list);
  return out;
}

// The default routes' gateways by interface, from the kernel's IPv4 routing table.
std::vector<std::pair<std::string, std::string>> KernelDefaultGateways() {
  std::vector<std::pair<std::string, std::string>> out;
  std::ifstream in("/proc/net/route");
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway;
    // Only default routes (destination 00000000) are kept. The hex gateway is the kernel's stored
    // word, so putting it straight into s_addr gives the right bytes; for example, on a
    // little-endian host "0101A8C0" prints as 192.168.1.1. A missing file yields no gateways.
    if (!(fields >> name >> destination >> gateway) || destination != "00000000") continue;
    in_addr address{};
    address.s_addr = static_cast<in_addr_t>(std::strtoul(gateway.c_str(), nullptr, 16));
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    out.push_back({name, text});
  }
  return out;
}

// An empty variable counts as unset.
fs::path NetSysfsRoot() {
  const char* root = std::getenv("KAVREL_NET_SYSFS");
  return root && *root ? fs::path(root) : fs::path("/sys");
}

}  // namespace

std::vector<NetAdapterFacts> ReadNetAdapters(const fs::path& sysfsRoot,
                                             const std::vector<std::pair<std::string, Ipv4Binding>>& ipv4,
                                             const std::vector<std::pair<std::string, std::string>>& gateways) {
  std::vector<NetAdapterFacts> adapters;
  std::error_code ec;
  // If the root cannot be read, ec swallows the error and no adapters result, which
  // WriteAdaptersInfo reports as ERROR_NO_DATA.
  for (const fs::directory_entry& entry : fs::directory_iterator(sysfsRoot / "class/net", ec)) {
    const fs::path folder = entry.path();
    NetAdapterFacts adapter;
    adapter.name = folder.filename().string();
    // A missing ifindex gives index 0.
    adapter.index = static_cast<DWORD>(std::strtoul(Attribute(folder / "ifindex").c_str(), nullptr, 10));
    adapter.type = AdapterType(folder);
    adapter.hardwareAddress = ParseHardwareAddress(Attribute(folder / "address"));
    for (const auto& [name, binding] : ipv4)
      if (name == adapter.name) adapter.addresses.push_back(binding);
    // The first default route listed for the interface wins.
    for (const auto& [name, gateway] : gateways)
      if (name == adapter.name && adapter.gateway.empty()) adapter.gateway = gateway;
    adapters.push_back(std::move(adapter));
  }
  // Ties on index are broken by name, so the order does not depend on directory order.
  std::sort(adapters.begin(), adapters.end(), [](const NetAdapterFacts& a, const NetAdapterFacts& b) {
    return a.index != b.index ? a.index < b.index : a.name < b.name;
  });
  return adapters;
}

DWORD WriteAdaptersInfo(const std::vector<NetAdapterFacts>& adapters, IP_ADAPTER_INFO* buffer, ULONG* size) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  if (adapters.empty()) return ERROR_NO_DATA;
  std::size_t extraAddresses = 0;
  // Example: adapters with 3 and 1 addresses need 2 extra entries, so needed = 2 *
  // sizeof(IP_ADAPTER_INFO) + 2 * sizeof(IP_ADDR_STRING).
  for (const NetAdapterFacts& a : adapters) extraAddresses += a.addresses.size() > 1 ? a.addresses.size() - 1 : 0;
  const std::size_t needed = adapters.size() * sizeof(IP_ADAPTER_INFO) + extraAddresses * sizeof(IP_ADDR_STRING);
  // A null buffer is treated like a short one, so a caller can pass null once to learn the size.
  if (buffer == nullptr || *size < needed) {
    *size = static_cast<ULONG>(needed);
    return ERROR_BUFFER_OVERFLOW;
  }
  // Zeroing leaves the last Next, CurrentIpAddress, DhcpEnabled, HaveWins and the lease times all
  // zero.
  std::memset(buffer, 0, needed);
  // The extra address entries start right after the last adapter record, inside the size counted
  // above.
  auto* extra = reinterpret_cast<IP_ADDR_STRING*>(buffer + adapters.size());
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    const NetAdapterFacts& facts = adapters[i];
    IP_ADAPTER_INFO& record = buffer[i];
    record.Next = i + 1 < adapters.size() ? &buffer[i + 1] : nullptr;
    record.ComboIndex = facts.index;
    record.Index = facts.index;
    CopyText(record.AdapterName, sizeof record.AdapterName, facts.name);
    // The description is the interface name as well.
    CopyText(record.Description, sizeof record.Description, facts.name);
    record.AddressLength = static_cast<UINT>(facts.hardwareAddress.size());
    std::copy(facts.hardwareAddress.begin(), facts.hardwareAddress.end(), record.Address);
    record.Type = facts.type;
    if (facts.addresses.empty()) {
      SetAddress(&record.IpAddressList, "0.0.0.0", "0.0.0.0");
    } else {
      SetAddress(&record.IpAddressList, facts.addresses[0].address, facts.addresses[0].mask);
      IP_ADDR_STRING* last = &record.IpAddressList;
      for (std::size_t k = 1; k < facts.addresses.size(); ++k) {
        SetAddress(extra, facts.addresses[k].address, facts.addresses[k].mask);
        last->Next = extra;
        last = extra++;
      }
    }
    SetAddress(&record.GatewayList, facts.gateway.empty() ? "0.0.0.0" : facts.gateway, "0.0.0.0");
    // The DHCP server stays empty, which fits DhcpEnabled staying 0.
    SetAddress(&record.DhcpServer, "", "");
    SetAddress(&record.PrimaryWinsServer, "0.0.0.0", "0.0.0.0");
    SetAddress(&record.SecondaryWinsServer, "0.0.0.0", "0.0.0.0");
  }
  return ERROR_SUCCESS;
}

// Every call rereads sysfs, the addresses and the routes, then traces the adapter count and
// result.
DWORD GetAdaptersInfo(IP_ADAPTER_INFO* adapterInfo, ULONG* size) {
  const std::vector<NetAdapterFacts> adapters =
      ReadNetAdapters(NetSysfsRoot(), KernelIpv4Addresses(), KernelDefaultGateways());
  const DWORD result = WriteAdaptersInfo(adapters, adapterInfo, size);
  KAVREL_TRACE(system, "GetAdaptersInfo: %zu adapters -> %u", adapters.size(), unsigned{result});
  return result;
}

}  // namespace Kavrel::Platform
