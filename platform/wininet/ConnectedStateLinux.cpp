/*
 * Decides whether the machine is online by reading the kernel's IPv4 and IPv6 route tables and
 * looking for a default route through an interface that is up. It then reports the result as
 * InternetGetConnectedState flags. Interface state comes from sysfs, and HasDefaultRoute takes the
 * up test as a callback, so it can be run on any given texts.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/Trace.h"
#include "platform/winhttp/ProxySettings.h"
#include "platform/wininet/ConnectedState.h"

namespace Kavrel::Platform {
namespace {

// A file that cannot be opened gives empty text, which reads as no routes or a down interface.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An interface is up when the kernel says so and it carries a link.
bool InterfaceUp(std::string_view name) {
  const std::string base = "/sys/class/net/" + std::string(name) + "/";
  std::string state = ReadAll(base + "operstate");
  while (!state.empty() && (state.back() == '\n' || state.back() == ' ')) state.pop_back();
  // operstate ends in a newline, stripped above, so the comparison is on the bare word.
  if (state == "up") return true;
  // Virtual links (tunnels, some virtio set-ups) report "unknown" while they work.
  if (state != "unknown") return false;
  // An unreadable carrier file counts as no link.
  const std::string carrier = ReadAll(base + "carrier");
  return !carrier.empty() && carrier[0] == '1';
}

std::vector<std::string> Fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> fields;
  std::string field;
  while (in >> field) fields.push_back(field);
  return fields;
}

}  // namespace

bool HasDefaultRoute(std::string_view ipv4Routes, std::string_view ipv6Routes,
                     const std::function<bool(std::string_view)>& isUp) {
  constexpr unsigned long kRouteUp = 0x1;
  std::istringstream v4{std::string(ipv4Routes)};
  std::string line;
  std::getline(v4, line);  // the header
  while (std::getline(v4, line)) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    const std::vector<std::string> f = Fields(line);
    // A default route has destination and mask 00000000, as the kernel writes these columns in
    // hex.
    if (f.size() < 8 || f[1] != "00000000" || f[7] != "00000000") continue;
    const unsigned long flags = std::strtoul(f[3].c_str(), nullptr, 16);
    // Bit 0x1 of the hex flags marks the route as up; loopback is never counted, and isUp is asked
    // only about default routes.
    if ((flags & kRouteUp) && f[0] != "lo" && isUp(f[0])) return true;
  }
  std::istringstream v6{std::string(ipv6Routes)};
  // ipv6_route has no header line, so every line is examined.
  while (std::getline(v6, line)) {
    // destination prefix-length source source-length next-hop metric refcount use flags interface
    const std::vector<std::string> f = Fields(line);
    // The IPv6 default route has a 32-digit all-zero destination and prefix length 00; flags sit
    // in field 8 and the interface name in field 9.
    if (f.size() < 10 || f[0] != std::string(32, '0') || f[1] != "00") continue;
    const unsigned long flags = std::strtoul(f[8].c_str(), nullptr, 16);
    if ((flags & kRouteUp) && f[9] != "lo" && isUp(f[9])) return true;
  }
  return false;
}

BOOL InternetGetConnectedState(DWORD* flags, DWORD reserved) {
  if (reserved != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  const bool online =
      HasDefaultRoute(ReadAll("/proc/net/route"), ReadAll("/proc/net/ipv6_route"), &InterfaceUp);
  if (flags) {
    *flags = online ? INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_CONFIGURED : INTERNET_CONNECTION_OFFLINE;
    const auto settings = ReadUserConnectionSettings();
    if (online && settings && (settings->flags & PROXY_TYPE_PROXY)) *flags |= INTERNET_CONNECTION_PROXY;
  }
  KAVREL_TRACE(http, "InternetGetConnectedState -> %d", online);
  return online ? TRUE_ : FALSE_;
}

}  // namespace Kavrel::Platform
