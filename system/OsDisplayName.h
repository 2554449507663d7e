// The operating system's display name ("Microsoft Windows 7 旗舰版 SP1 (build 7601) 64位")
// and the Windows 10 test on the registry's product name.
#pragma once

#include <optional>

#include "platform/kernel/WinTypes.h"

namespace Kavrel {

// What the name is made of: GetVersionExW's platform, product type, suite mask and
// service-pack text; kernel32.dll's file version; the processor architecture; the
// product type GetProductInfo gives (none when the function is missing); SM_SERVERR2.
struct OsFacts {
  Platform::DWORD platformId = 0;
  Platform::DWORD major = 0, minor = 0, build = 0;
  Platform::BYTE productType = 0;
  Platform::WORD suiteMask = 0;
  Platform::WString servicePack;
  Platform::WORD processorArchitecture = 0;
  std::optional<Platform::DWORD> productInfoType;
  bool serverR2 = false;
};

// The name for these facts.
Platform::WString ComposeOsDisplayName(const OsFacts& facts);

// The facts of this computer; nullopt when GetVersionExW or the read of kernel32.dll's
// file version fails.
std::optional<OsFacts> ReadOsFacts();

// ComposeOsDisplayName(ReadOsFacts()), or "Error".
Platform::WString GetOsDisplayName();

// The registry's ProductName (HKLM\Software\Microsoft\Windows NT\CurrentVersion)
// contains "Windows 10", without regard to case.
bool IsWindows10ProductName();

}  // namespace Kavrel
