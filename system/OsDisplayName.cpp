/*
 * Builds the Windows display name in two steps. ReadOsFacts gathers version, product and
 * architecture facts into an OsFacts. ComposeOsDisplayName turns those facts into text without
 * calling the system, so any facts can be fed to it. Per-family helpers pick the product name, and
 * the composer appends the edition suffix, the shortened service pack, the build and the bitness.
 * IsWindows10ProductName is a separate registry test.
 */
#include "system/OsDisplayName.h"

#include <string>

#include "common/PeVersion.h"
#include "platform/kernel/SystemInfo.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/VersionProfile.h"
#include "platform/kernel/WinPath.h"
#include "platform/registry/Registry.h"
#include "system/SystemFunctions.h"

namespace Kavrel {

using namespace Platform;

namespace {

bool Has(const OsFacts& f, WORD suite) { return (f.suiteMask & suite) != 0; }
bool Workstation(const OsFacts& f) { return f.productType == VER_NT_WORKSTATION; }

WString Windows2000(const OsFacts& f) {
  if (Workstation(f)) return u"Windows 2000 专业版";
  if (Has(f, VER_SUITE_DATACENTER)) return u"Windows 2000 数据中心版";
  if (Has(f, VER_SUITE_ENTERPRISE)) return u"Windows 2000 高级服务器版";
  return u"Windows 2000 服务器版";
}

// The result starts with a blank so it can be appended directly. Workstations get nothing, and so
// do Itanium systems without the datacenter or enterprise suite.
WString Server2003Edition(const OsFacts& f) {
  if (Workstation(f)) return {};
  if (f.processorArchitecture == PROCESSOR_ARCHITECTURE_IA64) {
    if (Has(f, VER_SUITE_DATACENTER)) return u" Datacenter Edition for Itanium-based Systems";
    if (Has(f, VER_SUITE_ENTERPRISE)) return u" Enterprise Edition for Itanium-based Systems";
    return {};
  }
  if (f.processorArchitecture == PROCESSOR_ARCHITECTURE_AMD64) {
    if (Has(f, VER_SUITE_DATACENTER)) return u" Datacenter x64 Edition";
    if (Has(f, VER_SUITE_ENTERPRISE)) return u" Enterprise x64 Edition";
    return u" Standard x64 Edition";
  }
  if (Has(f, VER_SUITE_COMPUTE_SERVER)) return u" Compute Cluster Edition";
  if (Has(f, VER_SUITE_DATACENTER)) return u" Datacenter Edition";
  if (Has(f, VER_SUITE_ENTERPRISE)) return u" Enterprise Edition";
  if (Has(f, VER_SUITE_BLADE)) return u" Web Edition";
  return u" Standard Edition";
}

WString Windows2003(const OsFacts& f) {
  WString name;
  // R2 is tested before the suite bits, so an R2 system with the storage suite is still named R2.
  if (f.serverR2)
    name = u"Windows Server 2003 R2";
  else if (Has(f, VER_SUITE_STORAGE_SERVER))
    name = u"Windows Storage Server 2003";
  else if (Has(f, VER_SUITE_WH_SERVER))
    name = u"Windows Home Server";
  else if (Workstation(f) && f.processorArchitecture == PROCESSOR_ARCHITECTURE_AMD64)
    name = u"Windows XP Professional x64 Edition";
  else
    name = u"Windows Server 2003";
  return name + Server2003Edition(f);
}

WString Version6Name(const OsFacts& f) {
  const bool w = Workstation(f);
  switch (f.minor) {
    case 0:
      return w ? u"Windows Vista" : u"Windows Server 2008";
    case 1:
      return w ? u"Windows 7" : u"Windows Server 2008 R2";
    case 2:
      return w ? u"Windows 8" : u"Windows Server 2012";
    case 3:
      return w ? u"Windows 8.1" : u"Windows Server 2012 R2";
    // Minor versions above 3 have no name, so only "Microsoft " comes before the suffix and build.
    default:
      return {};
  }
}

// Maps a GetProductInfo type to an edition suffix with a leading blank; types not listed give an
// empty suffix.
const WCHAR* ProductSuffix(DWORD type) {
  switch (type) {
    case 1:
      return u" 旗舰版";
    case 2:
      return u" 家庭普通版";
    case 3:
      return u" 家庭高级版";
    case 4:
      return u" 企业版";
    case 6:
      return u" 商用版";
    case 7:
      return u" Standard Edition";
    case 8:
      return u" 数据中心版";
    case 9:
      return u" Small Business Server";
    case 10:
      return u" 企业版";
    case 11:
      return u" 初级版";
    case 12:
      return u" Datacenter Edition (core installation)";
    case 13:
      return u" Standard Edition (core installation)";
    case 14:
      return u" Enterprise Edition (core installation)";
    case 15:
      return u" Enterprise Edition for Itanium-based Systems";
    case 17:
      return u" Web Server Edition";
    case 18:
      return u" Cluster Server Edition";
    case 25:
      return u" Small Business Server Premium Edition";
    case 48:
      return u" 专业版";
    default:
      return u"";
  }
}

void ReplaceAll(WString& text, WStringView from, WStringView to) {
  // The search resumes after the inserted text, so the replacement is never rescanned. Example:
  // "Service Pack 1" becomes "SP1".
  for (std::size_t at = text.find(from); at != WString::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

WString ComposeOsDisplayName(const OsFacts& f) {
  // Non-NT platforms, and NT 4 and older, get the unknown-version name with no build.
  if (f.platformId != VER_PLATFORM_WIN32_NT || f.major <= 4) return u"未知版本的Windows";
  WString name = u"Microsoft ";
  // A major version above 6 matches no branch, so after "Microsoft " the name holds only the
  // service pack, build and bitness.
  if (f.major == 5 && f.minor == 0)
    name += Windows2000(f);
  else if (f.major == 5 && f.minor == 1)
    name += Has(f, VER_SUITE_PERSONAL) ? u"Windows XP  家庭版" : u"Windows XP  专业版";
  else if (f.major == 5 && f.minor == 2)
    name += Windows2003(f);
  else if (f.major == 6)
    name += Version6Name(f);
  if (f.major == 6 && f.productInfoType) name += ProductSuffix(*f.productInfoType);
  if (!f.servicePack.empty()) {
    name += u" " + f.servicePack;
    ReplaceAll(name, u"Service Pack ", u"SP");
  }
  name += Utf8ToUtf16(" (build " + std::to_string(f.build) + ")");
  // Bitness is added only after version 5; architectures other than AMD64 and Intel get no suffix.
  if (f.major > 5) {
    if (f.processorArchitecture == PROCESSOR_ARCHITECTURE_AMD64)
      name += u" 64位";
    else if (f.processorArchitecture == PROCESSOR_ARCHITECTURE_INTEL)
      name += u" 32位";
  }
  return name;
}

std::optional<OsFacts> ReadOsFacts() {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  // GetVersionExW supplies only the platform, product type, suite mask and service-pack text; the
  // version numbers come from kernel32.dll below.
  if (!GetVersionExW(&info)) return std::nullopt;

  WCHAR system[MAX_PATH] = {};
  const DWORD length = GetSystemDirectoryW(system, MAX_PATH);
  // A length of MAX_PATH or more means the directory did not fit in the buffer.
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  const WString kernel32 = WString(system) + u"\\kernel32.dll";
  VS_FIXEDFILEINFO version{};
  if (!ReadFixedFileInfo(kernel32, &version)) return std::nullopt;

  OsFacts f;
  f.platformId = info.dwPlatformId;
  // The high and low 16 bits of dwFileVersionMS are the major and minor versions, and the high 16
  // bits of dwFileVersionLS are the build. Example: 6.1.7601 reads as major 6, minor 1, build
  // 7601.
  f.major = version.dwFileVersionMS >> 16;
  f.minor = version.dwFileVersionMS & 0xFFFF;
  f.build = version.dwFileVersionLS >> 16;
  f.productType = info.wProductType;
  f.suiteMask = info.wSuiteMask;
  f.servicePack = info.szCSDVersion;

  SYSTEM_INFO system_info{};
  // GetNativeSystemInfo reports the machine's own architecture even to a 32-bit process on 64-bit
  // Windows; GetSystemInfo is used when that function is not found.
  if (auto* native = GetProcAs<void(SYSTEM_INFO*)>(u"kernel32", "GetNativeSystemInfo"))
    native(&system_info);
  else
    GetSystemInfo(&system_info);
  f.processorArchitecture = system_info.wProcessorArchitecture;

  // The product type is requested only for version 6, the only version whose name uses it.
  if (f.major == 6)
    if (auto* productInfo =
            GetProcAs<BOOL(DWORD, DWORD, DWORD, DWORD, DWORD*)>(u"kernel32.dll", "GetProductInfo")) {
      DWORD type = 0;
      productInfo(f.major, f.minor, 0, 0, &type);
      f.productInfoType = type;
    }
  f.serverR2 = GetSystemMetrics(SM_SERVERR2) != 0;
  return f;
}

WString GetOsDisplayName() {
  const std::optional<OsFacts> facts = ReadOsFacts();
  return facts ? ComposeOsDisplayName(*facts) : WString(u"Error");
}

bool IsWindows10ProductName() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_QUERY_VALUE,
                    &key) != ERROR_SUCCESS)
    return false;
  char name[4132] = {};
  DWORD size = sizeof name - 1;  // always room for the terminator
  DWORD type = 0;
  const LSTATUS status =
      RegQueryValueExA(key, "ProductName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return false;
  // The text is in the ANSI code page; the words looked for are ASCII.
  std::string text(name);
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Example: "Windows 10 Pro" lowers to "windows 10 pro" and matches.
  return text.find("windows 10") != std::string::npos;
}

}  // namespace Kavrel
