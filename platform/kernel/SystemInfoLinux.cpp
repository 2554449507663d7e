/*
 * Answers the kernel32 system-information calls from the current version profile, which is fetched
 * again on every call, and from the host's count of online processors. The system libraries are
 * three static export tables. SystemModuleHandle turns a library name into a made-up handle whose
 * distance from kFirstHandle, in kHandleStep units, is the table index. ModuleOf reverses that
 * mapping, so IsSystemModule and GetProcAddress can find the table. GetProcAddress returns an
 * entry only when its predicate accepts the current profile, so whether a name is found depends on
 * the emulated Windows version.
 */
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/kernel/MachineRoot.h"
#include "platform/kernel/SystemInfo.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/VersionProfile.h"
#include "platform/kernel/WinPath.h"
#include "platform/schannel/Schannel.h"
#include "platform/wininet/UrlCache.h"

namespace Kavrel::Platform {
namespace {

// Clearing the struct first leaves wReserved and wProcessorRevision at 0. The processor count is
// clamped to 1..32: a failed sysconf (-1) counts as one processor, and 32 keeps the mask within 32
// bits. For example, 4 online processors give the mask 0xF.
void FillSystemInfo(SYSTEM_INFO* info, WORD architecture) {
  *info = {};
  info->wProcessorArchitecture = architecture;
  info->dwPageSize = 4096;
  info->lpMinimumApplicationAddress = reinterpret_cast<void*>(0x10000);
  info->lpMaximumApplicationAddress = reinterpret_cast<void*>(0x7FFEFFFF);
  const long processors = std::clamp<long>(sysconf(_SC_NPROCESSORS_ONLN), 1, 32);
  info->dwNumberOfProcessors = static_cast<DWORD>(processors);
  info->dwActiveProcessorMask = (std::uintptr_t{1} << processors) - 1;
  // The processor type follows the given architecture: AMD64 and IA64 each get their own value,
  // and every other architecture gets 586.
  info->dwProcessorType = architecture == PROCESSOR_ARCHITECTURE_AMD64  ? 8664
                          : architecture == PROCESSOR_ARCHITECTURE_IA64 ? 2200
                                                                        : 586;
  info->dwAllocationGranularity = 0x10000;
  info->wProcessorLevel = 6;
}

// Whether this Windows's kernel32 exports the function.
bool AtLeast(const WindowsVersionProfile& p, DWORD major, DWORD minor, WORD servicePack = 0) {
  if (p.major != major) return p.major > major;
  if (p.minor != minor) return p.minor > minor;
  return p.servicePackMajor >= servicePack;
}
// Version 5.1 needs SP2. Version 5.2 needs SP1, except on a non-INTEL architecture, where SP0 also
// passes. Every later version passes through AtLeast. So 5.2 SP0 x64 is true, and 5.2 SP0 INTEL is
// false.
bool HasIsWow64Process(const WindowsVersionProfile& p) {
  if (p.major == 5 && p.minor == 1) return p.servicePackMajor >= 2;
  return AtLeast(p, 5, 2, 1) ||
         (p.major == 5 && p.minor == 2 && p.processorArchitecture != PROCESSOR_ARCHITECTURE_INTEL);
}

using Available = bool (*)(const WindowsVersionProfile&);
// One export: the name is matched exactly and with case by strcmp, and the predicate decides
// whether the profile's library has it.
struct Export {
  const char* name;
  FARPROC address;
  Available available;
};
// The name is compared without case after SystemModuleHandle has stripped the path and ".dll".
struct SystemModule {
  std::u16string_view name;  // without ".dll"
  const Export* exports;
  std::size_t count;
};

// Erases the function's type; a caller must cast the result back to the real signature before
// calling it.
template <typename F>
FARPROC Address(F* function) {
  return reinterpret_cast<FARPROC>(function);
}

bool Always(const WindowsVersionProfile&) { return true; }

// The two WOW64 file-redirection exports share IsWow64Process's availability rule.
const Export kKernel32[] = {
    {"GetVersionExW", Address(&GetVersionExW), &Always},
    {"GetSystemInfo", Address(&GetSystemInfo), &Always},
    {"GetNativeSystemInfo", Address(&GetNativeSystemInfo),
     [](const WindowsVersionProfile& p) { return AtLeast(p, 5, 1); }},
    {"GetProductInfo", Address(&GetProductInfo), [](const WindowsVersionProfile& p) { return p.major >= 6; }},
    {"IsWow64Process", Address(&IsWow64Process), &HasIsWow64Process},
    {"Wow64DisableWow64FsRedirection", Address(&Wow64DisableWow64FsRedirection), &HasIsWow64Process},
    {"Wow64RevertWow64FsRedirection", Address(&Wow64RevertWow64FsRedirection), &HasIsWow64Process},
};
const Export kSchannel[] = {{"SslEmptyCacheW", Address(&SslEmptyCacheW), &Always}};
const Export kWininet[] = {{"IncrementUrlCacheHeaderData", Address(&IncrementUrlCacheHeaderData), &Always}};

// The array order fixes the handles: kernel32 is 0x7A000000, schannel is 0x7A010000 and wininet is
// 0x7A020000.
const std::array<SystemModule, 3> kModules = {{
    {u"kernel32", kKernel32, std::size(kKernel32)},
    {u"schannel", kSchannel, std::size(kSchannel)},
    {u"wininet", kWininet, std::size(kWininet)},
}};
constexpr std::uintptr_t kFirstHandle = 0x7A000000;  // far from our own 0x00400000
constexpr std::uintptr_t kHandleStep = 0x10000;

// Accepts only values on a step boundary with an index in range. For example, 0x7A010000 gives
// schannel, while 0x7A008000 and 0x7A030000 both give null.
const SystemModule* ModuleOf(HMODULE module) {
  const auto value = reinterpret_cast<std::uintptr_t>(module);
  if (value < kFirstHandle || (value - kFirstHandle) % kHandleStep) return nullptr;
  const std::size_t index = (value - kFirstHandle) / kHandleStep;
  return index < kModules.size() ? &kModules[index] : nullptr;
}

}  // namespace

// With the 276-byte size, only the fields through szCSDVersion are written. The EX fields are
// filled only when the size equals the full struct.
BOOL GetVersionExW(OSVERSIONINFOEXW* info) {
  if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW) &&
                info->dwOSVersionInfoSize != kOsVersionInfoSize)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE_;
  }
  const WindowsVersionProfile p = CurrentVersionProfile();
  info->dwMajorVersion = p.major;
  info->dwMinorVersion = p.minor;
  info->dwBuildNumber = p.build;
  info->dwPlatformId = p.platformId;
  // The array is zero-filled and at most 127 characters are copied, so the text is always
  // terminated; a longer service-pack string is cut short.
  std::fill(std::begin(info->szCSDVersion), std::end(info->szCSDVersion), u'\0');
  const std::size_t length = std::min<std::size_t>(p.servicePack.size(), std::size(info->szCSDVersion) - 1);
  std::copy_n(p.servicePack.begin(), length, info->szCSDVersion);
  if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW)) {
    info->wServicePackMajor = p.servicePackMajor;
    info->wServicePackMinor = p.servicePackMinor;
    info->wSuiteMask = p.suiteMask;
    info->wProductType = p.productType;
    info->wReserved = 0;
  }
  return TRUE_;
}

void GetSystemInfo(SYSTEM_INFO* info) {
  if (!info) return;
  const WindowsVersionProfile p = CurrentVersionProfile();
  // A 32-bit process sees an x86 machine; only a 64-bit one would see AMD64.
  FillSystemInfo(info, p.processorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ? PROCESSOR_ARCHITECTURE_INTEL
                                                                               : p.processorArchitecture);
}

void GetNativeSystemInfo(SYSTEM_INFO* info) {
  if (info) FillSystemInfo(info, CurrentVersionProfile().processorArchitecture);
}

// The version arguments are ignored: the answer comes only from the emulated profile.
BOOL GetProductInfo(DWORD, DWORD, DWORD, DWORD, DWORD* productType) {
  if (!productType) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  const WindowsVersionProfile p = CurrentVersionProfile();
  *productType = p.major >= 6 ? p.productInfoType : 0;
  return p.major >= 6 ? TRUE_ : FALSE_;
}

// The handle is not examined; the answer comes from the machine root's own WOW64 flag.
BOOL IsWow64Process(HANDLE, BOOL* wow64) {
  if (!wow64) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  *wow64 = Machine()->IsWow64Process() ? TRUE_ : FALSE_;
  return TRUE_;
}

int GetSystemMetrics(int index) {
  if (index == SM_SERVERR2) return CurrentVersionProfile().serverR2 ? 1 : 0;
  return 0;
}

// For example, "C:\Windows\System32\KERNEL32.DLL" reduces to "KERNEL32", which matches index 0 and
// gives 0x7A000000. A name that is exactly ".dll" keeps its suffix, because the size must exceed
// 4.
HMODULE SystemModuleHandle(WStringView name) {
  const std::size_t slash = name.find_last_of(u"\\/");
  if (slash != WStringView::npos) name.remove_prefix(slash + 1);
  if (name.size() > 4 && EqualsNoCase(name.substr(name.size() - 4), u".dll")) name.remove_suffix(4);
  for (std::size_t i = 0; i < kModules.size(); ++i)
    if (EqualsNoCase(name, kModules[i].name))
      return reinterpret_cast<HMODULE>(kFirstHandle + i * kHandleStep);
  return nullptr;
}

bool IsSystemModule(HMODULE module) { return ModuleOf(module) != nullptr; }

FARPROC GetProcAddress(HMODULE module, const char* name) {
  const SystemModule* found = ModuleOf(module);
  // Pointer values up to 0xFFFF are ordinals in the GetProcAddress convention; none are exported
  // here, so they fall through to the failure.
  if (found && name && reinterpret_cast<std::uintptr_t>(name) > 0xFFFF) {
    const WindowsVersionProfile p = CurrentVersionProfile();
    for (std::size_t i = 0; i < found->count; ++i)
      if (std::strcmp(found->exports[i].name, name) == 0 && found->exports[i].available(p))
        return found->exports[i].address;
  }
  // A null name, an unknown module or an unavailable export all give the same error.
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

}  // namespace Kavrel::Platform
