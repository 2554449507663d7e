// The system-information calls of kernel32 over the machine's version profile
// (platform/kernel/VersionProfile.h), and the exported functions of the emulated system
// libraries, found as on Windows with GetModuleHandleW / LoadLibraryW and GetProcAddress.
// Which functions a library exports follows the emulated Windows: GetProductInfo from
// Vista on, IsWow64Process from XP SP2 and Server 2003 SP1 on, and so on, so that code
// looking them up at run time takes the same paths it takes there.
#pragma once

#include "platform/kernel/WinTypes.h"
#include "platform/resources/Resources.h"

namespace Kavrel::Platform {

struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOEXW) == 284);
// The short form: the fields up to szCSDVersion.
constexpr DWORD kOsVersionInfoSize = 276;

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  void* lpMinimumApplicationAddress;
  void* lpMaximumApplicationAddress;
  std::uintptr_t dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};

// GetVersionExW: the caller sets dwOSVersionInfoSize to 276 or 284 (the EX form); any
// other size fails with ERROR_INSUFFICIENT_BUFFER and leaves the rest untouched.
BOOL GetVersionExW(OSVERSIONINFOEXW* info);

// GetSystemInfo answers as to our 32-bit process (INTEL under WOW64);
// GetNativeSystemInfo gives the machine's own architecture.
void GetSystemInfo(SYSTEM_INFO* info);
void GetNativeSystemInfo(SYSTEM_INFO* info);

// GetProductInfo: the profile's product type for Vista and later (FALSE with type 0
// before Vista, where kernel32 has no such export anyway).
BOOL GetProductInfo(DWORD osMajor, DWORD osMinor, DWORD spMajor, DWORD spMinor, DWORD* productType);

// IsWow64Process of the current process (the pseudo handle or null): our processes are
// 32-bit, so TRUE exactly on 64-bit Windows.
BOOL IsWow64Process(HANDLE process, BOOL* wow64);

// GetSystemMetrics for the facts the emulated computer has: SM_SERVERR2; 0 otherwise.
constexpr int SM_SERVERR2 = 89;
int GetSystemMetrics(int index);

// --- Exports of the emulated system libraries --------------------------------------

using FARPROC = void (*)();
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

// The handle of a system library ("kernel32", "kernel32.dll", "Schannel.dll",
// "wininet", ... compared without case; a path's last part counts), or null. These are
// always loaded: GetModuleHandleW and LoadLibraryW answer them, FreeLibrary keeps them.
HMODULE SystemModuleHandle(WStringView name);
bool IsSystemModule(HMODULE module);

// The address of an exported function of a system library, null with
// ERROR_PROC_NOT_FOUND when this Windows's library has no such export (or the module is
// not a system library).
FARPROC GetProcAddress(HMODULE module, const char* name);

}  // namespace Kavrel::Platform
