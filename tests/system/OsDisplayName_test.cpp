/*
 * Checks how the OS display name is built, first from hand-made OsFacts passed straight to
 * ComposeOsDisplayName, then end to end through GetOsDisplayName on an emulated machine whose
 * version profile and kernel32.dll image come from named presets. The table cases fix the edition
 * chosen for each mix of version, product type, suite bits, architecture and product-info value,
 * along with the service pack and bit-width parts. Other tests cover the fallback text for old or
 * non-NT platforms, the ProductName check behind IsWindows10ProductName, and the "Error" result
 * when kernel32.dll is cut short or absent.
 */
#include "system/OsDisplayName.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/kernel/VersionProfile.h"
#include "platform/registry/RegistryValues.h"
#include "support/TempMachine.h"

namespace Kavrel {
namespace {

using namespace Platform;

// Builds NT facts for one case. The defaults mean no service pack, no product-info value (the same
// as when GetProductInfo is missing) and no R2 flag.
OsFacts Facts(DWORD major, DWORD minor, BYTE type, WORD suite, WORD arch, WString sp = u"",
              std::optional<DWORD> product = std::nullopt, bool r2 = false) {
  OsFacts f;
  f.platformId = VER_PLATFORM_WIN32_NT;
  f.major = major;
  f.minor = minor;
  // The build follows the version so expectations can show it. 5.0 gives 2195, 5.1 gives 2600, any
  // other minor of 5 gives 3790, and every other major gives 7601, so even the Vista and Windows 8
  // rows below read build 7601.
  f.build = major == 5 ? (minor == 0 ? 2195 : minor == 1 ? 2600 : 3790) : 7601;
  f.productType = type;
  f.suiteMask = suite;
  f.servicePack = std::move(sp);
  f.processorArchitecture = arch;
  f.productInfoType = product;
  f.serverR2 = r2;
  return f;
}

// Short aliases for the product types and processor architectures used throughout the table.
constexpr BYTE kWs = VER_NT_WORKSTATION, kSrv = VER_NT_SERVER;
constexpr WORD kX86 = PROCESSOR_ARCHITECTURE_INTEL, kX64 = PROCESSOR_ARCHITECTURE_AMD64,
               kIa64 = PROCESSOR_ARCHITECTURE_IA64;

// One composed-name case; what is streamed on failure so the failing row can be found.
struct NameCase {
  const char* what;
  OsFacts facts;
  const char16_t* expected;
};

// The rows also fix precedence: the R2 flag beats the storage-server suite, compute cluster beats
// datacenter, datacenter beats enterprise, and enterprise beats blade. "Service Pack N" becomes
// "SPN" with any text after it kept. Only version 6 rows end in 32位 or 64位, and an unknown
// product-info value composes the same name as a missing one.
TEST(OsDisplayName, ComposesEveryRowOfTheEditionTable) {
  const NameCase cases[] = {
      {"2000 workstation", Facts(5, 0, kWs, 0, kX86, u"Service Pack 4"),
       u"Microsoft Windows 2000 专业版 SP4 (build 2195)"},
      {"2000 datacenter", Facts(5, 0, kSrv, VER_SUITE_DATACENTER | VER_SUITE_ENTERPRISE, kX86),
       u"Microsoft Windows 2000 数据中心版 (build 2195)"},
      {"2000 advanced", Facts(5, 0, kSrv, VER_SUITE_ENTERPRISE, kX86),
       u"Microsoft Windows 2000 高级服务器版 (build 2195)"},
      {"2000 server", Facts(5, 0, kSrv, 0, kX86), u"Microsoft Windows 2000 服务器版 (build 2195)"},
      // "Windows XP " ends with a blank and the edition starts with one.
      {"XP home", Facts(5, 1, kWs, VER_SUITE_PERSONAL, kX86, u"Service Pack 3"),
       u"Microsoft Windows XP  家庭版 SP3 (build 2600)"},
      {"XP professional", Facts(5, 1, kWs, 0, kX86), u"Microsoft Windows XP  专业版 (build 2600)"},
      {"2003 R2 first", Facts(5, 2, kSrv, VER_SUITE_STORAGE_SERVER, kX86, u"", std::nullopt, true),
       u"Microsoft Windows Server 2003 R2 Standard Edition (build 3790)"},
      {"storage server", Facts(5, 2, kSrv, VER_SUITE_STORAGE_SERVER, kX86),
       u"Microsoft Windows Storage Server 2003 Standard Edition (build 3790)"},
      {"home server", Facts(5, 2, kSrv, VER_SUITE_WH_SERVER, kX86),
       u"Microsoft Windows Home Server Standard Edition (build 3790)"},
      {"XP x64", Facts(5, 2, kWs, 0, kX64, u"Service Pack 2"),
       u"Microsoft Windows XP Professional x64 Edition SP2 (build 3790)"},
      {"IA64 datacenter", Facts(5, 2, kSrv, VER_SUITE_DATACENTER, kIa64),
       u"Microsoft Windows Server 2003 Datacenter Edition for Itanium-based Systems (build 3790)"},
      {"IA64 enterprise", Facts(5, 2, kSrv, VER_SUITE_ENTERPRISE, kIa64),
       u"Microsoft Windows Server 2003 Enterprise Edition for Itanium-based Systems (build 3790)"},
      {"IA64 other", Facts(5, 2, kSrv, 0, kIa64), u"Microsoft Windows Server 2003 (build 3790)"},
      {"x64 datacenter", Facts(5, 2, kSrv, VER_SUITE_DATACENTER, kX64),
       u"Microsoft Windows Server 2003 Datacenter x64 Edition (build 3790)"},
      {"x64 enterprise", Facts(5, 2, kSrv, VER_SUITE_ENTERPRISE, kX64),
       u"Microsoft Windows Server 2003 Enterprise x64 Edition (build 3790)"},
      {"x64 standard", Facts(5, 2, kSrv, 0, kX64),
       u"Microsoft Windows Server 2003 Standard x64 Edition (build 3790)"},
      {"compute cluster before datacenter",
       Facts(5, 2, kSrv, VER_SUITE_COMPUTE_SERVER | VER_SUITE_DATACENTER, kX86),
       u"Microsoft Windows Server 2003 Compute Cluster Edition (build 3790)"},
      {"datacenter", Facts(5, 2, kSrv, VER_SUITE_DATACENTER | VER_SUITE_ENTERPRISE, kX86),
       u"Microsoft Windows Server 2003 Datacenter Edition (build 3790)"},
      {"enterprise", Facts(5, 2, kSrv, VER_SUITE_ENTERPRISE | VER_SUITE_BLADE, kX86),
       u"Microsoft Windows Server 2003 Enterprise Edition (build 3790)"},
      {"web", Facts(5, 2, kSrv, VER_SUITE_BLADE, kX86),
       u"Microsoft Windows Server 2003 Web Edition (build 3790)"},
      {"vista", Facts(6, 0, kWs, 0, kX86, u"Service Pack 2", 3u),
       u"Microsoft Windows Vista 家庭高级版 SP2 (build 7601) 32位"},
      {"2008", Facts(6, 0, kSrv, 0, kX64, u"", 8u),
       u"Microsoft Windows Server 2008 数据中心版 (build 7601) 64位"},
      {"7 ultimate", Facts(6, 1, kWs, 0, kX64, u"Service Pack 1", 1u),
       u"Microsoft Windows 7 旗舰版 SP1 (build 7601) 64位"},
      {"2008 R2", Facts(6, 1, kSrv, 0, kX64, u"", 10u),
       u"Microsoft Windows Server 2008 R2 企业版 (build 7601) 64位"},
      {"8", Facts(6, 2, kWs, 0, kX86, u"", 48u), u"Microsoft Windows 8 专业版 (build 7601) 32位"},
      {"2012", Facts(6, 2, kSrv, 0, kX64, u"", 7u),
       u"Microsoft Windows Server 2012 Standard Edition (build 7601) 64位"},
      {"8.1", Facts(6, 3, kWs, 0, kX64, u"", 11u), u"Microsoft Windows 8.1 初级版 (build 7601) 64位"},
      {"2012 R2", Facts(6, 3, kSrv, 0, kX64, u"", 25u),
       u"Microsoft Windows Server 2012 R2 Small Business Server Premium Edition (build 7601) 64位"},
      {"unknown product type", Facts(6, 1, kWs, 0, kX64, u"", 0x65u),
       u"Microsoft Windows 7 (build 7601) 64位"},
      {"GetProductInfo missing", Facts(6, 1, kWs, 0, kX64), u"Microsoft Windows 7 (build 7601) 64位"},
      // IA64 from version 6 on has no bit-width suffix.
      {"IA64 version 6", Facts(6, 1, kSrv, 0, kIa64, u"", 15u),
       u"Microsoft Windows Server 2008 R2 Enterprise Edition for Itanium-based Systems (build 7601)"},
      {"other minor of 6", Facts(6, 4, kWs, 0, kX64), u"Microsoft  (build 7601) 64位"},
      {"service pack text anywhere", Facts(5, 1, kWs, 0, kX86, u"Service Pack 2, v.3244"),
       u"Microsoft Windows XP  专业版 SP2, v.3244 (build 2600)"},
  };
  // EXPECT_EQ lets the loop finish, so one run reports every row that does not match.
  for (const NameCase& c : cases) EXPECT_EQ(ComposeOsDisplayName(c.facts), WString(c.expected)) << c.what;
}

// Major 4 on NT and a non-NT platform id both yield the unknown-Windows text, whatever the other
// facts hold.
TEST(OsDisplayName, OldOrForeignPlatformsAreUnknown) {
  OsFacts nt4 = Facts(4, 0, kWs, 0, kX86);
  EXPECT_EQ(ComposeOsDisplayName(nt4), u"未知版本的Windows");
  OsFacts nine = Facts(5, 1, kWs, 0, kX86);
  nine.platformId = VER_PLATFORM_WIN32_WINDOWS;
  EXPECT_EQ(ComposeOsDisplayName(nine), u"未知版本的Windows");
}

// The whole path over the emulated computer: version profile, kernel32.dll, exports.
struct ProfileCase {
  // Preset name looked up with FindVersionPreset; the dereference below assumes the lookup finds
  // it.
  const char* preset;
  // Architecture of the emulated machine. The Itanium row, run on an X64 machine, shows that its
  // edition comes from the preset and not from this value.
  Platform::WindowsArch arch;
  const char16_t* expected;
};

// Each case builds a fresh TempMachine, so one preset's registry and files cannot carry over into
// the next. Like the unmatched minor of 6 above, the win10 presets compose nothing between
// "Microsoft" and the build.
TEST(OsDisplayName, ReadsTheEmulatedComputer) {
  const ProfileCase cases[] = {
      {"win10", WindowsArch::X64, u"Microsoft  (build 19045) 64位"},
      {"win10-x86", WindowsArch::X86, u"Microsoft  (build 19045) 32位"},
      {"win7-sp1-ultimate-x64", WindowsArch::X64, u"Microsoft Windows 7 旗舰版 SP1 (build 7601) 64位"},
      {"win7-sp1-professional-x86", WindowsArch::X86, u"Microsoft Windows 7 专业版 SP1 (build 7601) 32位"},
      {"xp-home-sp3", WindowsArch::X86, u"Microsoft Windows XP  家庭版 SP3 (build 2600)"},
      {"server2003-r2", WindowsArch::X86,
       u"Microsoft Windows Server 2003 R2 Standard Edition SP2 (build 3790)"},
      {"server2003-ia64-enterprise", WindowsArch::X64,
       u"Microsoft Windows Server 2003 Enterprise Edition for Itanium-based Systems SP2 (build 3790)"},
      {"vista-sp2-home-premium-x86", WindowsArch::X86,
       u"Microsoft Windows Vista 家庭高级版 SP2 (build 6002) 32位"},
  };
  for (const ProfileCase& c : cases) {
    Kavrel::Test::TempMachine machine(c.arch);
    ASSERT_TRUE(ApplyVersionProfile(*FindVersionPreset(c.preset))) << c.preset;
    EXPECT_EQ(GetOsDisplayName(), WString(c.expected)) << c.preset;
  }
}

// The match ignores case and finds the text anywhere in the value. A ProductName stored as a DWORD
// counts as no match.
TEST(OsDisplayName, TheWindows10OverrideLooksAtTheProductName) {
  Kavrel::Test::TempMachine machine;
  EXPECT_TRUE(IsWindows10ProductName());  // the seed: "Windows 10 Pro"
  constexpr WCHAR kNt[] = u"Software\\Microsoft\\Windows NT\\CurrentVersion";
  RegWriteString(HKEY_LOCAL_MACHINE, kNt, u"ProductName", u"my WINDOWS 10 build");
  EXPECT_TRUE(IsWindows10ProductName());
  RegWriteString(HKEY_LOCAL_MACHINE, kNt, u"ProductName", u"Windows 7 Ultimate");
  EXPECT_FALSE(IsWindows10ProductName());
  RegWriteDword(HKEY_LOCAL_MACHINE, kNt, u"ProductName", 10);
  EXPECT_FALSE(IsWindows10ProductName());
}

// Shrinks the file in place to size bytes, keeping only its head.
void Truncate(const std::filesystem::path& file, std::uintmax_t size) {
  std::filesystem::resize_file(file, size);
}

// Any of the three cut points, and a missing file, makes GetOsDisplayName return "Error" rather
// than a partial name.
TEST(OsDisplayName, AMissingOrCutKernel32IsAnError) {
  Kavrel::Test::TempMachine machine;
  ASSERT_TRUE(ApplyVersionProfile(*FindVersionPreset("win7-sp1-ultimate-x64")));
  // Our 32-bit process reads SysWOW64's copy.
  const auto system = machine.Root() / "drive_c" / "Windows";
  // Inside the version resource's fixed part, at the resource directory, in the headers.
  for (std::uintmax_t cut : {std::uintmax_t{660}, std::uintmax_t{600}, std::uintmax_t{64}}) {
    // The image is rewritten on every pass because the previous pass left it truncated; the same
    // preset keeps it matching the applied profile.
    ASSERT_TRUE(WriteKernel32Image(machine.Machine(), *FindVersionPreset("win7-sp1-ultimate-x64")));
    Truncate(system / "SysWOW64" / "kernel32.dll", cut);
    EXPECT_EQ(GetOsDisplayName(), u"Error") << "cut to " << cut;
  }
  // Removing the file altogether takes the same error path as a truncated one.
  std::filesystem::remove(system / "SysWOW64" / "kernel32.dll");
  EXPECT_EQ(GetOsDisplayName(), u"Error");
}

}  // namespace
}  // namespace Kavrel
