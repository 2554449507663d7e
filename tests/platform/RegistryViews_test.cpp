// The 32-bit and 64-bit registry views on both kinds of machine root, and what a fresh
// machine's registry holds.
#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel/Elevation.h"
#include "platform/kernel/Text.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryValues.h"
#include "support/TempMachine.h"

namespace Kavrel::Platform {
// Test names and messages show the machine's architecture.
void PrintTo(WindowsArch arch, std::ostream* os) { *os << (arch == WindowsArch::X64 ? "x64" : "x86"); }
}  // namespace Kavrel::Platform

namespace {
using namespace Kavrel::Platform;

// Shorthand for the two view flags; 0 means no flag, the default view.
constexpr REGSAM k32 = KEY_WOW64_32KEY;
constexpr REGSAM k64 = KEY_WOW64_64KEY;
// Returned by ValueAt when the key cannot be opened, and passed as the fallback to RegReadDword so
// a missing value cannot pass for 0.
constexpr DWORD kMissing = 0xFFFFFFFF;

// Each test runs once per architecture, on a fresh machine of that kind, elevated for its whole
// run so the machine's keys may be written.
class ViewsTest : public ::testing::TestWithParam<WindowsArch> {
 protected:
  // machine_ is built from the parameter before the body runs, so the machine exists by the time
  // elevation is set.
  ViewsTest() : machine_(GetParam()) { SetElevatedForTesting(true); }
  // The elevation override is reset so tests after this one get the default.
  ~ViewsTest() override { SetElevatedForTesting(std::nullopt); }
  bool Is64() const { return GetParam() == WindowsArch::X64; }

  Kavrel::Test::TempMachine machine_;
};

// The value "value" of root\path opened with `sam`; kMissing when the key is missing.
DWORD ValueAt(HKEY root, const char16_t* path, REGSAM sam) {
  // Tells a missing key (kMissing) from a key without a readable "value" (0).
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ | sam, &key) != ERROR_SUCCESS) return kMissing;
  // size 4 holds exactly one DWORD; the type is read but not checked.
  DWORD value = 0, size = 4, type = 0;
  if (RegQueryValueExW(key, u"value", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
      ERROR_SUCCESS)
    value = 0;
  RegCloseKey(key);
  return value;
}

void WriteValue(HKEY root, const char16_t* path, REGSAM sam, DWORD value) {
  HKEY key = nullptr;
  // ASSERT in a void helper returns from the helper only; the calling test keeps running with the
  // failure recorded.
  ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS | sam, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, u"value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_P(ViewsTest, FreshMachineHoldsWindows10sValues) {
  const char16_t* nt = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  const char16_t* ie = u"SOFTWARE\\Microsoft\\Internet Explorer";
  const char16_t* env = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
  const char16_t* zones = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\";
  // The seeded values must read the same with no flag, with the 32-bit flag and with the 64-bit
  // flag.
  for (REGSAM view : {REGSAM{0}, k32, k64}) {
    // Shows the view flag in any failure message.
    SCOPED_TRACE(view);
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, nt, u"ProductName", u"", view), u"Windows 10 Pro");
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, nt, u"CurrentVersion", u"", view), u"6.3");
    EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, nt, u"CurrentMajorVersionNumber", kMissing, view), 10u);
    EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, nt, u"CurrentMinorVersionNumber", kMissing, view), 0u);
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, nt, u"CurrentBuildNumber", u"", view), u"19045");
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, nt, u"EditionID", u"", view), u"Professional");
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, ie, u"svcVersion", u"", view), u"11.1.19041.0");
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, ie, u"Version", u"", view), u"9.11.19041.0");
    // The only value checked here that differs between the two machine kinds.
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, env, u"PROCESSOR_ARCHITECTURE", u"", view),
              Is64() ? u"AMD64" : u"x86");
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, env, u"OS", u"", view), u"Windows_NT");
    // Recommended security levels: Internet medium-high, Trusted medium, Restricted high.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      // The zone number is appended to a path that already ends in a backslash, so this reads zone
      // 3.
      EXPECT_EQ(RegReadDword(root, (std::u16string(zones) + u"3").c_str(), u"CurrentLevel", 0, view),
                0x11500u);
      EXPECT_EQ(RegReadDword(root, (std::u16string(zones) + u"2").c_str(), u"RecommendedLevel", 0, view),
                0x11000u);
      EXPECT_EQ(RegReadDword(root, (std::u16string(zones) + u"2").c_str(), u"Flags", 0, view), 0x47u);
      EXPECT_EQ(RegReadDword(root, (std::u16string(zones) + u"4").c_str(), u"CurrentLevel", 0, view),
                0x12000u);
    }
  }
  // Read with no view flag; the user's proxy settings hold ProxyEnable 0 and no ProxyServer, so
  // ProxyServer's fallback comes back.
  EXPECT_EQ(
      RegReadDword(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                   u"ProxyEnable", kMissing),
      0u);
  EXPECT_EQ(
      RegReadString(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                    u"ProxyServer", u"(none)"),
      u"(none)");
  // Each view names its own program folder.
  const char16_t* windows = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
  // The 64-bit view always names the plain program folder.
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, windows, u"ProgramFilesDir", u"", k64), u"C:\\Program Files");
  // With no flag a 64-bit machine answers from the 32-bit view, so lookups without a flag see what
  // a 32-bit process would.
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, windows, u"ProgramFilesDir", u""),
            Is64() ? u"C:\\Program Files (x86)" : u"C:\\Program Files");
  // An empty value name reads the key's default value.
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE,
                          u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE", u"", u""),
            Is64() ? u"C:\\Program Files (x86)\\Internet Explorer\\IEXPLORE.EXE"
                   : u"C:\\Program Files\\Internet Explorer\\IEXPLORE.EXE");
}

TEST_P(ViewsTest, ThirtyTwoBitViewOfSoftwareIsWow6432NodeOnlyOnSixtyFourBitWindows) {
  // On a 32-bit machine both writes land in the same key, so the second write, 32, is what
  // remains.
  WriteValue(HKEY_LOCAL_MACHINE, u"Software\\Kavrel\\ViewTest", k64, 64);
  WriteValue(HKEY_LOCAL_MACHINE, u"Software\\Kavrel\\ViewTest", k32, 32);
  if (!Is64()) {
    // One view: the flags change nothing and there is no Wow6432Node.
    for (REGSAM view : {REGSAM{0}, k32, k64}) {
      EXPECT_EQ(ValueAt(HKEY_LOCAL_MACHINE, u"Software\\Kavrel\\ViewTest", view), 32u);
    }
    // Nor is there a Wow6432Node key for the view flags to reach.
    EXPECT_EQ(ValueAt(HKEY_LOCAL_MACHINE, u"Software\\Wow6432Node\\Kavrel\\ViewTest", 0), kMissing);
    EXPECT_EQ(ValueAt(HKEY_LOCAL_MACHINE, u"Software\\Wow6432Node", k64), kMissing);
    return;
  }
  // Windows 7 and later, seen by a 32-bit process: (parent opened with, subkey, flags) -> value.
  const struct {
    // Key to open first, or nullptr to use HKEY_LOCAL_MACHINE directly.
    const char16_t* parent;
    // View flags the parent is opened with.
    REGSAM parentView;
    const char16_t* path;
    // View flags for opening path relative to the parent.
    REGSAM view;
    // What ValueAt must return: 64, 32 or kMissing.
    DWORD expected;
  } cases[] = {
      {nullptr, 0, u"Software\\Kavrel\\ViewTest", 0, 32},
      {nullptr, 0, u"Software\\Kavrel\\ViewTest", k64, 64},
      {nullptr, 0, u"Software\\Kavrel\\ViewTest", k32, 32},
      {nullptr, 0, u"Software\\Wow6432Node\\Kavrel\\ViewTest", 0, 32},
      {nullptr, 0, u"Software\\Wow6432Node\\Kavrel\\ViewTest", k64, 32},
      {nullptr, 0, u"Software\\Wow6432Node\\Kavrel\\ViewTest", k32, 32},
      // HKLM\Software opened in the 32-bit view is Wow6432Node itself.
      {u"Software", 0, u"Kavrel\\ViewTest", 0, 32},
      {u"Software", 0, u"Kavrel\\ViewTest", k64, 32},
      {u"Software", 0, u"Kavrel\\ViewTest", k32, 32},
      {u"Software", 0, u"Wow6432Node\\Kavrel\\ViewTest", 0, kMissing},
      {u"Software", 0, u"Wow6432Node\\Kavrel\\ViewTest", k64, kMissing},
      {u"Software", k32, u"Kavrel\\ViewTest", k64, 32},
      // Opened in the 64-bit view, relative opens stay there unless asked otherwise.
      {u"Software", k64, u"Kavrel\\ViewTest", 0, 64},
      {u"Software", k64, u"Kavrel\\ViewTest", k64, 64},
      {u"Software", k64, u"Kavrel\\ViewTest", k32, 32},
      {u"Software", k64, u"Wow6432Node\\Kavrel\\ViewTest", 0, 32},
      {u"Software", k64, u"Wow6432Node\\Kavrel\\ViewTest", k64, 32},
      {u"Software", k64, u"Wow6432Node\\Kavrel\\ViewTest", k32, 32},
      {u"Software\\Wow6432Node", 0, u"Kavrel\\ViewTest", k64, 32},
      {u"Software\\Wow6432Node", k64, u"Kavrel\\ViewTest", 0, 32},
      {u"Software\\Kavrel", 0, u"ViewTest", k64, 32},
      {u"Software\\Kavrel", k64, u"ViewTest", 0, 64},
      {u"Software\\Kavrel", k64, u"ViewTest", k32, 32},  // redirected by the full path
  };
  for (const auto& c : cases) {
    // Names the parent, path and both flags in failure messages, since many rows share a path.
    SCOPED_TRACE(Utf16ToUtf8(c.parent ? c.parent : u"HKLM") + " / " + Utf16ToUtf8(c.path) + " flags " +
                 std::to_string(c.parentView) + "," + std::to_string(c.view));
    HKEY parent = HKEY_LOCAL_MACHINE;
    if (c.parent) {
      // A failed parent open ends the whole test, skipping the rows after it.
      ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, c.parent, 0, KEY_READ | c.parentView, &parent), 0);
    }
    EXPECT_EQ(ValueAt(parent, c.path, c.view), c.expected);
    // Only a parent this loop opened is closed; HKEY_LOCAL_MACHINE is a predefined root.
    if (c.parent) RegCloseKey(parent);
  }
  HKEY key = nullptr;
  // Asking for both views at once is refused.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ | k32 | k64, &key),
            ERROR_INVALID_PARAMETER);

  // Deleting in one view leaves the other.
  ASSERT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Kavrel\\ViewTest", k32, 0), ERROR_SUCCESS);
  // Deleting through the 32-bit view removed only the 32-bit copy; the 64-bit copy keeps 64.
  EXPECT_EQ(ValueAt(HKEY_LOCAL_MACHINE, u"Software\\Kavrel\\ViewTest", k32), kMissing);
  EXPECT_EQ(ValueAt(HKEY_LOCAL_MACHINE, u"Software\\Kavrel\\ViewTest", k64), 64u);
}

TEST_P(ViewsTest, SharedKeysAreTheSameInBothViews) {
  // One key that may or may not be shared between the views of a 64-bit machine.
  const struct {
    HKEY root;
    const char16_t* path;
    // Whether both views reach one key on a 64-bit machine; on a 32-bit machine every key counts
    // as shared.
    bool sharedOn64;
  } cases[] = {
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies\\Kavrel", true},
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Kavrel", true},
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\SystemCertificates\\Kavrel", true},
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.kavrel", true},
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\CLSID\\{Kavrel}", false},
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavrel", false},
      {HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Kavrel", true},
      {HKEY_CURRENT_USER, u"Software\\Kavrel", true},
      {HKEY_CURRENT_USER, u"Software\\Classes\\Interface\\{Kavrel}", false},
      {HKEY_CLASSES_ROOT, u"CLSID\\{KavrelMerged}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.path));
    // Write through the 64-bit view first, then read through the 32-bit view.
    WriteValue(c.root, c.path, k64, 64);
    const bool shared = !Is64() || c.sharedOn64;
    // Shared: the 32-bit view sees 64. Separate: the 32-bit view finds no key.
    EXPECT_EQ(ValueAt(c.root, c.path, k32), shared ? 64u : kMissing);
    WriteValue(c.root, c.path, k32, 32);
    // Shared: the 32-bit write replaced 64 with 32. Separate: the 64-bit copy still holds 64.
    EXPECT_EQ(ValueAt(c.root, c.path, k64), shared ? 32u : 64u);
  }
  if (Is64()) {
    // The 32-bit classes of both hives are kept under their Classes\Wow6432Node.
    EXPECT_EQ(ValueAt(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\Wow6432Node\\CLSID\\{Kavrel}", k64), 32u);
    EXPECT_EQ(ValueAt(HKEY_CURRENT_USER, u"Software\\Classes\\Wow6432Node\\Interface\\{Kavrel}", k64), 32u);
    // Through HKEY_CLASSES_ROOT the 32-bit copy likewise sits under a Wow6432Node.
    EXPECT_EQ(ValueAt(HKEY_CLASSES_ROOT, u"Wow6432Node\\CLSID\\{KavrelMerged}", k64), 32u);
  }
}

// The name generator gives the two instances the suffixes x64 and x86.
INSTANTIATE_TEST_SUITE_P(BothArchitectures, ViewsTest, ::testing::Values(WindowsArch::X64, WindowsArch::X86),
                         [](const auto& info) { return info.param == WindowsArch::X64 ? "x64" : "x86"; });

}  // namespace
