/*
 * Turns a host name into address texts by combining resolvers: getaddrinfo gives the last IPv6
 * address, and gethostbyname or gethostbyaddr the IPv4 ones, with a direct DNS query as the IPv4
 * fallback. FormatIPv6 writes the short IPv6 form. SplitIpList reads the configured address list,
 * and ProxyInUse reads the LAN proxy settings.
 */
#include "engine/NameResolution.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/kernel/GlobalMemory.h"
#include "platform/winhttp/ProxySettings.h"
#include "platform/wininet/WinInet.h"
#include "platform/winsock/HostsFile.h"
#include "platform/winsock/NameResolution.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;

bool HasLetter(std::string_view name) {
  for (char c : name)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return false;
}

// inet_addr: four dotted parts, each within a byte.
std::optional<IpAddress> DottedAddress(std::string_view name) {
  const std::optional<IpAddress> parsed = ParseIpLiteral(name);
  if (!parsed || parsed->family != AF_INET_) return std::nullopt;
  return parsed;
}

std::optional<std::string> LastIPv6Text(std::string_view name) {
  std::vector<IpAddress> addresses;
  if (GetAddrInfo(name, AF_UNSPEC_, &addresses) != 0) return std::nullopt;
  std::optional<std::string> text;
  // Each IPv6 address overwrites the previous text, so the last in getaddrinfo's order wins; a
  // failed lookup gives nullopt.
  for (const IpAddress& address : addresses) {
    if (address.family != AF_INET6_) continue;
    std::array<std::uint8_t, 16> bytes;
    std::memcpy(bytes.data(), address.bytes.data(), 16);
    char buffer[kIPv6TextBuffer];
    if (FormatIPv6(bytes, buffer, sizeof buffer) == 0) text = buffer;
  }
  return text;
}

}  // namespace

int FormatIPv6(const std::array<std::uint8_t, 16>& bytes, char* buffer, std::size_t size) {
  if (!buffer || size < kIPv6TextBuffer) return ENOSPC;
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<unsigned>(bytes[2 * i]) << 8 | bytes[2 * i + 1];
  int runStart = -1;
  int runEnd = -1;
  for (int i = 0; i < 6; ++i)
    if (groups[i] == 0 && groups[i + 1] == 0 && groups[i + 2] == 0) {
      runStart = i;
      runEnd = i;
      while (runEnd < 8 && groups[runEnd] == 0) ++runEnd;
      break;
    }
  std::string text;
  for (int i = 0; i < 8; ++i) {
    if (i == runStart) {
      text += "::";
      // Jumping to runEnd - 1 lets the increment land just past the run, and the separator test
      // below adds no ':' after "::". All zeros give just "::".
      i = runEnd - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    char group[8];
    std::snprintf(group, sizeof group, "%x", groups[i]);
    text += group;
  }
  // The longest text is eight four-digit groups and seven colons, 39 characters, so the 65-unit
  // buffer checked above always holds it with its terminator.
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 0;
}

std::vector<std::string> ResolveHostName(std::string_view name) {
  std::vector<std::string> texts;
  const std::optional<std::string> ipv6 = LastIPv6Text(name);

  std::vector<IpAddress> ipv4;
  if (HasLetter(name)) {
    GetHostByName(name, &ipv4);
  } else if (const std::optional<IpAddress> dotted = DottedAddress(name)) {
    GetHostByAddr(*dotted, &ipv4);
  }
  // Also reached for a text with no letter that is not a dotted IPv4 address, such as "::1". Only
  // the first answer of the direct query is kept.
  if (ipv4.empty()) {
    IpAddress first;
    if (DnsQueryA(name, &first) == 0) ipv4.push_back(first);
  }
  for (const IpAddress& address : ipv4) texts.push_back(DottedIpv4(address));
  if (ipv6) texts.push_back(*ipv6);
  return texts;
}

std::vector<std::string> SplitIpList(std::string_view list) {
  std::vector<std::string> addresses;
  std::size_t start = 0;
  while (start < list.size()) {
    const std::size_t bar = list.find('|', start);
    if (bar == std::string_view::npos) {
      addresses.emplace_back(list.substr(start));
      break;
    }
    // Example: "a||b|" gives "a", "" and "b". The last bar leaves start at the end, so no empty
    // text follows; an empty list gives none.
    addresses.emplace_back(list.substr(start, bar - start));
    start = bar + 1;
  }
  return addresses;
}

bool ProxyInUse() {
  INTERNET_PER_CONN_OPTIONW options[5] = {};
  options[0].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
  options[1].dwOption = INTERNET_PER_CONN_AUTODISCOVERY_FLAGS;
  options[2].dwOption = INTERNET_PER_CONN_FLAGS;
  options[3].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
  options[4].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
  INTERNET_PER_CONN_OPTION_LISTW list = {sizeof list, nullptr, 5, 0, options};
  DWORD length = sizeof list;
  // A null handle and a null connection name ask for the LAN settings; if the query fails the
  // answer is no proxy.
  if (!InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &length)) return false;
  const DWORD flags = options[2].Value.dwValue;
  GlobalFree(options[0].Value.pszValue);
  GlobalFree(options[3].Value.pszValue);
  GlobalFree(options[4].Value.pszValue);
  // Auto-detection alone is not counted; only a fixed server or a configuration script is.
  return (flags & (PROXY_TYPE_PROXY | PROXY_TYPE_AUTO_PROXY_URL)) != 0;
}

}  // namespace Kavrel::Assistant
