// Which Windows the emulated computer is: the facts GetVersionExW, GetProductInfo,
// GetNativeSystemInfo and GetSystemMetrics(SM_SERVERR2) answer, kept in the machine
// root's version.ini. A root without the file is the Windows 10 its registry is seeded
// as. Applying a profile also writes what Windows keeps of it elsewhere: the version
// values of HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion, the product type, the
// processor architecture of the system environment, and C:\Windows\System32\kernel32.dll
// (with SysWOW64's copy on 64-bit Windows), whose file version is the system's version.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

class MachineRoot;

// wProductType.
constexpr BYTE VER_NT_WORKSTATION = 1;
constexpr BYTE VER_NT_DOMAIN_CONTROLLER = 2;
constexpr BYTE VER_NT_SERVER = 3;
// dwPlatformId.
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
// wSuiteMask bits.
constexpr WORD VER_SUITE_SMALLBUSINESS = 0x0001;
constexpr WORD VER_SUITE_ENTERPRISE = 0x0002;
constexpr WORD VER_SUITE_TERMINAL = 0x0010;
constexpr WORD VER_SUITE_DATACENTER = 0x0080;
constexpr WORD VER_SUITE_SINGLEUSERTS = 0x0100;
constexpr WORD VER_SUITE_PERSONAL = 0x0200;
constexpr WORD VER_SUITE_BLADE = 0x0400;
constexpr WORD VER_SUITE_STORAGE_SERVER = 0x2000;
constexpr WORD VER_SUITE_COMPUTE_SERVER = 0x4000;
constexpr WORD VER_SUITE_WH_SERVER = 0x8000;
// wProcessorArchitecture.
constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_IA64 = 6;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;

struct WindowsVersionProfile {
  DWORD major = 10;
  DWORD minor = 0;
  DWORD build = 19045;
  DWORD revision = 3803;  // the last field of kernel32.dll's file version
  DWORD platformId = VER_PLATFORM_WIN32_NT;
  WString servicePack;  // szCSDVersion, e.g. "Service Pack 1"; empty without one
  WORD servicePackMajor = 0;
  WORD servicePackMinor = 0;
  WORD suiteMask = VER_SUITE_SINGLEUSERTS;
  BYTE productType = VER_NT_WORKSTATION;
  WORD processorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  DWORD productInfoType = 0x30;  // GetProductInfo's type (PRODUCT_PROFESSIONAL)
  bool serverR2 = false;         // GetSystemMetrics(SM_SERVERR2)
  WString productName = u"Windows 10 Pro";
  WString editionId = u"Professional";
};

// The Windows 10 Pro of a freshly seeded root, with the processor its architecture says.
WindowsVersionProfile DefaultVersionProfile(bool is64BitWindows);

// Named profiles for tests and support ("win10", "win7-sp1-ultimate-x64", "xp-home-sp3",
// "server2003-r2", ...), in a fixed order.
struct NamedVersionProfile {
  std::string name;
  std::string description;
  WindowsVersionProfile profile;
};
const std::vector<NamedVersionProfile>& VersionPresets();
std::optional<WindowsVersionProfile> FindVersionPreset(std::string_view name);

// The profile of the root: version.ini when it is there, else the default. Lines that
// cannot be read keep the default's value.
WindowsVersionProfile ReadVersionProfile(const MachineRoot& machine);
// The profile of the process's machine.
WindowsVersionProfile CurrentVersionProfile();

// The text of version.ini for a profile, and the reverse (unknown keys are ignored).
std::string FormatVersionProfile(const WindowsVersionProfile& profile);
WindowsVersionProfile ParseVersionProfile(std::string_view text, WindowsVersionProfile base);

// Writes version.ini, the registry values and kernel32.dll of the process's machine.
// False when a part could not be written.
bool ApplyVersionProfile(const WindowsVersionProfile& profile);

// Writes only the system folders' kernel32.dll with the profile's file version (the
// seed of a new root does this). False when it could not be written.
bool WriteKernel32Image(const MachineRoot& machine, const WindowsVersionProfile& profile);

}  // namespace Kavrel::Platform
