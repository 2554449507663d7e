// The "clsid" kind: a browser add-on's class registration, its file, and whether the
// browser has switched it off.
#include "engine/CheckFixCOM.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/Digest.h"
#include "platform/kernel/Elevation.h"
#include "platform/kernel/Text.h"
#include "platform/registry/Registry.h"
#include "support/TempMachine.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;

// The entry's text is this class ID. It names both the InprocServer32 registration and the
// Ext\Settings key.
constexpr const char* kClsid = "{6A1F3B2C-0D4E-4F50-8A61-72839405A6B7}";
constexpr const char* kAddOnFile = "C:\\Program Files\\Kavrel\\addon.dll";
constexpr const char* kAddOnContent = "add-on module";

WString W(const std::string& utf8) { return Utf8ToUtf16(utf8); }
WString SettingsKey() {
  return W(std::string("Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\") + kClsid);
}

// The byte count includes the terminating null, two bytes per unit: a 4-unit text gives 10 bytes.
// Passing KEY_WOW64_64KEY as `view` writes the native view.
void SetString(HKEY root, const WString& path, const WString& name, const WString& text, REGSAM view = 0) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void SetDword(HKEY root, const WString& path, const WString& name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// Opens with KEY_READ only to test presence, closing the key at once.
bool KeyExists(HKEY root, const WString& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The attributes are the ones the kind reads, such as "md5" and "bit".
ConfigEntry Entry(std::initializer_list<std::pair<const char*, std::string>> attributes = {}) {
  ConfigEntry entry;
  entry.text = kClsid;
  for (const auto& [name, value] : attributes) entry.SetAttribute(name, value);
  return entry;
}

class CheckFixCOMTest : public ::testing::Test {
 protected:
  // The kind runs as if elevated. The destructor resets the override to nullopt so later tests see
  // the default.
  CheckFixCOMTest() { SetElevatedForTesting(true); }
  ~CheckFixCOMTest() override { SetElevatedForTesting(std::nullopt); }

  // A file on the machine's drive C: (path below C:\).
  void WriteFile(const std::string& relative, const std::string& content) {
    const std::filesystem::path host = machine_.Machine().DriveC() / relative;
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << content;
  }
  // Registers the add-on's in-process server as a 32-bit program's registration does.
  void Register(const std::string& path) {
    // Sets the default (unnamed) value under CLSID in HKEY_CLASSES_ROOT.
    SetString(HKEY_CLASSES_ROOT, W(std::string("CLSID\\") + kClsid + "\\InprocServer32"), u"", W(path));
  }
  void Install() {
    WriteFile("Program Files/Kavrel/addon.dll", kAddOnContent);
    Register(kAddOnFile);
  }

  Kavrel::Test::TempMachine machine_;
  CheckFixCOM kind_;
};

TEST_F(CheckFixCOMTest, AddOnThatIsNotInstalledCannotBeRepairedHere) {
  // Not registered gives -2 from the check, and repair answers -1 without trying.
  EXPECT_EQ(kind_.CheckEntry(Entry()), -2);
  EXPECT_EQ(kind_.FixEntry(Entry()), -1);

  // Registered, but its file is gone: not installed either.
  Register(kAddOnFile);
  EXPECT_EQ(kind_.CheckEntry(Entry()), -2);
  EXPECT_EQ(kind_.FixEntry(Entry()), -1);
}

TEST_F(CheckFixCOMTest, InstalledAddOnIsVerifiedAndItsBrowserStateRead) {
  Install();
  const std::string md5 = TextDigest(kAddOnContent, DigestAlgorithm::MD5);
  const struct {
    const char* name;
    std::int32_t flags;  // -1: no Ext\Settings key
    ConfigEntry entry;
    std::int32_t check;
    std::int32_t fix;
  } cases[] = {
      {"no browser settings", -1, Entry(), 2, 2},
      {"flags 0", 0, Entry(), 2, 2},
      {"flags 2 is not switched off", 2, Entry(), 2, 2},
      {"digest matches", -1, Entry({{"md5", md5}}), 2, 2},
      {"digest differs", -1, Entry({{"md5", std::string(32, '0')}}), 1, 1},
      {"outdated is reported before switched off", 1, Entry({{"md5", std::string(32, '0')}}), 1, 1},
      {"switched off", 1, Entry({{"md5", md5}}), -3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the settings key, and flags -1 leaves it absent.
    RegDeleteTreeW(HKEY_CURRENT_USER, SettingsKey().c_str());
    if (c.flags >= 0) SetDword(HKEY_CURRENT_USER, SettingsKey(), u"Flags", static_cast<DWORD>(c.flags));
    EXPECT_EQ(kind_.CheckEntry(c.entry), c.check);
    EXPECT_EQ(kind_.FixEntry(c.entry), c.fix);
  }
}

TEST_F(CheckFixCOMTest, RepairOfASwitchedOffAddOnDeletesItsWholeSettingsKey) {
  Install();
  SetDword(HKEY_CURRENT_USER, SettingsKey(), u"Flags", 1);
  SetDword(HKEY_CURRENT_USER, SettingsKey() + u"\\Sub", u"Other", 5);
  // Another add-on's settings beside it stay.
  const WString neighbour =
      u"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\{00000000-1111-2222-3333-444444444444}";
  SetDword(HKEY_CURRENT_USER, neighbour, u"Flags", 1);

  EXPECT_EQ(kind_.CheckEntry(Entry()), -3);
  // Repair removes the key together with its Sub subkey, then the check reads in order again. The
  // neighbouring add-on's key survives.
  EXPECT_EQ(kind_.FixEntry(Entry()), 2);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, SettingsKey()));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, neighbour));
  EXPECT_EQ(kind_.CheckEntry(Entry()), 2);
}

TEST_F(CheckFixCOMTest, RegisteredPathIsUsedAsStored) {
  // COM does not expand an InprocServer32 path, so neither does the check.
  WriteFile("Program Files/Kavrel/addon.dll", kAddOnContent);
  // The file exists at the expanded path, but the literal "%ProgramFiles%" path does not, so the
  // add-on counts as not installed.
  Register("%ProgramFiles%\\Kavrel\\addon.dll");
  EXPECT_EQ(kind_.CheckEntry(Entry()), -2);
}

TEST_F(CheckFixCOMTest, Bit64EntryReadsTheNativeRegistrationAndSystemFolder) {
  // A 64-bit add-on: registered in the native view, its file in the real System32.
  WriteFile("Windows/System32/addon64.dll", kAddOnContent);
  SetString(HKEY_LOCAL_MACHINE, W(std::string("SOFTWARE\\Classes\\CLSID\\") + kClsid + "\\InprocServer32"),
            u"", u"C:\\Windows\\System32\\addon64.dll", KEY_WOW64_64KEY);

  EXPECT_EQ(kind_.CheckEntry(Entry()), -2) << "a 32-bit program sees only 32-bit registrations";
  // With "bit" set to "64", the check reads the native registration and finds the file in the real
  // System32.
  EXPECT_EQ(kind_.CheckEntry(Entry({{"bit", "64"}})), 2);

  // Registered for 32-bit programs too, pointing at System32: that name means SysWOW64
  // to a 32-bit program, where there is no such file.
  Register("C:\\Windows\\System32\\addon64.dll");
  EXPECT_EQ(kind_.CheckEntry(Entry()), -2);
}

}  // namespace
}  // namespace Kavrel::Assistant
