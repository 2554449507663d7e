// InternetGetConnectedState over the real machine's network: the computer counts as
// online when an interface that is up carries a default route (IPv4 or IPv6), as
// Windows answers for a LAN connection.
#pragma once

#include <functional>
#include <string_view>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

constexpr DWORD INTERNET_CONNECTION_MODEM = 0x01;
constexpr DWORD INTERNET_CONNECTION_LAN = 0x02;
constexpr DWORD INTERNET_CONNECTION_PROXY = 0x04;
constexpr DWORD INTERNET_CONNECTION_OFFLINE = 0x20;
constexpr DWORD INTERNET_CONNECTION_CONFIGURED = 0x40;

// TRUE with INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_CONFIGURED (plus
// INTERNET_CONNECTION_PROXY when the user's LAN settings name a proxy) when online;
// FALSE with INTERNET_CONNECTION_OFFLINE otherwise. `flags` may be null; `reserved`
// must be 0 (else FALSE with ERROR_INVALID_PARAMETER).
BOOL InternetGetConnectedState(DWORD* flags, DWORD reserved);

// The decision on the kernel's route tables (/proc/net/route, /proc/net/ipv6_route
// texts): whether a default route goes through an interface `isUp` accepts.
bool HasDefaultRoute(std::string_view ipv4Routes, std::string_view ipv6Routes,
                     const std::function<bool(std::string_view interfaceName)>& isUp);

}  // namespace Kavrel::Platform
