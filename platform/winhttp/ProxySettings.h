// Proxy settings where Windows keeps them, and the rules that pick a proxy for a URL.
//
// The current user's Internet Explorer (LAN) settings live under
// HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings: the binary
// Connections\DefaultConnectionSettings is authoritative; the values ProxyEnable,
// ProxyServer, ProxyOverride and AutoConfigURL are its older mirror, read only when
// the binary is missing or malformed. WinHTTP's own computer-wide setting is the
// binary HKLM\...\Internet Settings\Connections\WinHttpSettings (same layout).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

// Flags of a connection's settings (INTERNET_PER_CONN_FLAGS values).
constexpr DWORD PROXY_TYPE_DIRECT = 0x1;
constexpr DWORD PROXY_TYPE_PROXY = 0x2;
constexpr DWORD PROXY_TYPE_AUTO_PROXY_URL = 0x4;
constexpr DWORD PROXY_TYPE_AUTO_DETECT = 0x8;

// Version marks of the binary: Internet Explorer 7 and later, IE 5/6, WinHTTP.
constexpr DWORD CONNECTION_SETTINGS_VERSION_IE7 = 0x46;
constexpr DWORD CONNECTION_SETTINGS_VERSION_IE5 = 0x3C;
constexpr DWORD CONNECTION_SETTINGS_VERSION_WINHTTP = 0x18;

struct ConnectionSettings {
  DWORD version = CONNECTION_SETTINGS_VERSION_IE7;
  DWORD counter = 0;
  DWORD flags = PROXY_TYPE_DIRECT;
  // As stored; the flags say which of them are in force.
  WString proxyServer;
  WString proxyBypass;
  WString autoConfigUrl;
};

// Parses the binary (strings in the ANSI code page). nullopt when it is truncated,
// a length runs past its end, or the version mark is unknown. The auto-configuration
// URL may be missing at the end (WinHTTP's form has none).
std::optional<ConnectionSettings> ParseConnectionSettings(std::span<const BYTE> blob);
// The binary for settings, as Windows writes it (32 zero bytes at the end).
std::vector<BYTE> BuildConnectionSettings(const ConnectionSettings& settings);

// The current user's LAN settings: the binary when present and well-formed, else
// the older values. nullopt when neither exists (nothing was ever configured).
std::optional<ConnectionSettings> ReadUserConnectionSettings();
// WinHTTP's computer-wide proxy (netsh winhttp), nullopt when none is set.
std::optional<ConnectionSettings> ReadWinHttpSettings();

// A proxy list and bypass list in WinHTTP's syntax: the list holds entries separated
// by ';' or blanks, each "[scheme=][scheme://]host[:port]"; an entry without
// "scheme=" serves every scheme. The bypass list holds ';'-separated host patterns
// with '*' wildcards, optionally with a scheme and a port; "<local>" matches host
// names without a dot. Returns "host:port" of the proxy for the URL (port 80 when
// the entry has none), or nullopt to go direct.
std::optional<std::string> SelectProxy(WStringView proxyList, WStringView bypassList, std::string_view scheme,
                                       std::string_view host, unsigned port);

}  // namespace Kavrel::Platform
