// The facts of the device report that come from the network, the operating system and
// the WMI command-line tool, each as the narrow text the report holds (ANSI code page).
// Every source that fails gives an empty text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/iphlpapi/AdaptersInfo.h"

namespace Kavrel {

// The host addresses joined by "|" ("a;b;" with everything from the last ";" dropped).
std::string JoinHostAddresses(const std::vector<std::string>& dotted);
// The host's IPv4 addresses (gethostname, gethostbyname), joined as above.
std::string HostAddresses();

// The hardware addresses of the Ethernet, PPP and IEEE 802.11 adapters of a
// GetAdaptersInfo list whose first address is not 0.0.0.0, "-"-separated upper-case
// pairs, joined by ";".
std::string HardwareAddresses(const Platform::IP_ADAPTER_INFO* adapters);
// GetAdaptersInfo with one record's room first, then the size asked for rounded up to
// whole records plus one; the adapters' hardware addresses as above.
std::string AdapterHardwareAddresses();

// The text after "UUID" in the tool's output without blanks, CR or LF, at most 259
// characters; empty without "UUID".
std::string ProductUuidFromOutput(std::string_view output);
// Runs "wmic csproduct get UUID" hidden with its output in a pipe, waits at most 200 ms
// and reads what it wrote by then.
std::string ProductUuidFromWmic();

// "ProductName" of HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion when it holds
// "Windows 10", else the system's display name (UTF-8).
std::string OperatingSystemName();
// The short name: from the first "Windows" up to the first "(", "Windows 10" for any
// Windows 10, the first "Windows " made "Win" (ANSI code page in and out).
std::string ShortOperatingSystemName(std::string_view osName);

// "IE" followed by the major version of a version text ("11.0.9600.1" -> "IE11").
std::string BrowserVersionTag(std::string_view ieVersion);

// GetComputerNameA, or "Unknown".
std::string ComputerNameOrUnknown();

}  // namespace Kavrel
