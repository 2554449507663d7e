/*
 * Tests SetStartWithBoot, which registers or removes a program's start at logon. As the cases
 * show, the third argument picks a scheduled logon task when true and the HKCU Run value when
 * false, and the fourth enables or disables. Helpers read the result back from the emulated tasks
 * folder and the Run key, and the task XML is fetched through the task scheduler service. The
 * fixture fakes elevation, which the logon task needs, and clears XDG_CURRENT_DESKTOP so that only
 * the desktop-session test writes an autostart entry.
 */
#include "system/StartWithBoot.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/kernel/Elevation.h"
#include "platform/kernel/VersionProfile.h"
#include "platform/kernel/WinPath.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryValues.h"
#include "platform/taskschd/TaskScheduler.h"
#include "support/TempMachine.h"

namespace Kavrel {
namespace {

using namespace Platform;

// Contains a blank, so the Run value must quote it.
constexpr WCHAR kProgram[] = u"C:\\Program Files\\Kavrel\\Tarnvik.exe";

std::filesystem::path TaskFile(WStringView name) {
  return ToHostPath(WString(u"C:\\Windows\\System32\\Tasks\\") + WString(name), false);
}

// Counts entries in the emulated tasks folder; a missing folder sets ec and gives 0.
size_t TaskCount() {
  std::error_code ec;
  size_t count = 0;
  for (auto it = std::filesystem::directory_iterator(TaskFile(u"x").parent_path(), ec);
       !ec && it != std::filesystem::directory_iterator(); ++it)
    ++count;
  return count;
}

// The Run value's type and raw bytes; false when it is missing.
bool RunValue(WStringView name, DWORD* type, std::string* bytes) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  const WString valueName(name);
  // The first query only asks for the size. bytes is resized to that size and filled by the second
  // query, and stays zero-filled when the first query fails.
  LSTATUS status = RegQueryValueExW(key, valueName.c_str(), nullptr, type, nullptr, &size);
  bytes->assign(size, '\0');
  if (status == ERROR_SUCCESS)
    status = RegQueryValueExW(key, valueName.c_str(), nullptr, type, reinterpret_cast<BYTE*>(bytes->data()),
                              &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

// Returns 0 when the Run key cannot be opened.
DWORD RunValueCount() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
  DWORD values = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                   nullptr, nullptr);
  RegCloseKey(key);
  return values;
}

class StartWithBootTest : public testing::Test {
 protected:
  void SetUp() override {
    SetElevatedForTesting(true);
    // Never the developer's own desktop session.
    unsetenv("XDG_CURRENT_DESKTOP");
  }
  // Clears the elevation override set in SetUp.
  void TearDown() override { SetElevatedForTesting(std::nullopt); }
  Kavrel::Test::TempMachine machine_;
};

// The entry name drops the folder, whichever slash is used, and everything from the first dot of
// the file name. So Tarnvik.new.exe gives Tarnvik, while a dot in a folder name is ignored.
TEST(StartEntryName, FileNameWithoutFolderAndDots) {
  const struct {
    WStringView path;
    WStringView name;
  } cases[] = {
      {u"C:\\Program Files\\Kavrel\\Tarnvik.exe", u"Tarnvik"},
      {u"C:\\Kavrel\\Tarnvik.new.exe", u"Tarnvik"},
      {u"Z:/opt/kavrel/Tarnvik", u"Tarnvik"},
      {u"C:\\a.b\\Tarnvik", u"Tarnvik"},
      {u"Tarnvik.exe", u"Tarnvik"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StartEntryName(c.path), c.name) << std::string(c.path.begin(), c.path.end());
}

// Enabling twice overwrites rather than duplicates, leaving one task file named by StartEntryName
// and one Run value.
TEST_F(StartWithBootTest, EnablingTwiceLeavesOneTaskAndOneQuotedRunValue) {
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(SetStartWithBoot(kProgram, nullptr, true, true));
    EXPECT_TRUE(SetStartWithBoot(kProgram, nullptr, false, true));
  }
  EXPECT_EQ(TaskCount(), 1u);
  EXPECT_TRUE(std::filesystem::exists(TaskFile(u"Tarnvik")));
  EXPECT_EQ(RunValueCount(), 1u);
  DWORD type = 0;
  std::string bytes;
  ASSERT_TRUE(RunValue(u"Tarnvik", &type, &bytes));
  EXPECT_EQ(type, REG_SZ);
  // The path with its blank in quotation marks, written without a terminating zero.
  const WString expected = u"\"C:\\Program Files\\Kavrel\\Tarnvik.exe\"";
  // Compares the UTF-16 bytes of the characters only, so a stored terminator would fail the match.
  EXPECT_EQ(bytes,
            std::string(reinterpret_cast<const char*>(expected.data()), expected.size() * sizeof(WCHAR)));

  // Arguments follow the quoted path after a blank, in the value and in the task.
  EXPECT_TRUE(SetStartWithBoot(kProgram, u"scan", false, true));
  ASSERT_TRUE(RunValue(u"Tarnvik", &type, &bytes));
  const WString withArguments = expected + u" scan";
  EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(withArguments.data()),
                               withArguments.size() * sizeof(WCHAR)));
  // The task is read back as XML from the root folder. Its command holds the bare path, and the
  // arguments are a separate element.
  EXPECT_TRUE(CreateLogonTask(u"Tarnvik", kProgram, u"scan"));
  std::shared_ptr<ITaskService> service;
  std::shared_ptr<ITaskFolder> root;
  ASSERT_EQ(CreateTaskService(&service), S_OK);
  ASSERT_EQ(service->Connect(u"", u"", u"", u""), S_OK);
  ASSERT_EQ(service->GetFolder(u"\\", &root), S_OK);
  WString xml;
  ASSERT_EQ(root->GetTaskXml(u"Tarnvik", &xml), S_OK);
  for (WStringView part :
       {u"<Author>Kavrel</Author>", u"<LogonTrigger id=\"Trigger1\">", u"<GroupId>S-1-5-32-544</GroupId>",
        u"<RunLevel>HighestAvailable</RunLevel>", u"<StartWhenAvailable>true</StartWhenAvailable>",
        u"<Command>C:\\Program Files\\Kavrel\\Tarnvik.exe</Command>", u"<Arguments>scan</Arguments>"})
    EXPECT_NE(xml.find(part), WString::npos) << std::string(part.begin(), part.end());
}

// Removing an absent task succeeds, while removing an absent Run value fails. After both are
// registered, both removals succeed and leave nothing behind.
TEST_F(StartWithBootTest, DisablingRemovesBothAndNothingRegisteredIsTrueForTheTaskOnly) {
  EXPECT_TRUE(SetStartWithBoot(kProgram, nullptr, true, false));
  EXPECT_FALSE(SetStartWithBoot(kProgram, nullptr, false, false));

  ASSERT_TRUE(SetStartWithBoot(kProgram, nullptr, true, true));
  ASSERT_TRUE(SetStartWithBoot(kProgram, nullptr, false, true));
  EXPECT_TRUE(SetStartWithBoot(kProgram, nullptr, true, false));
  EXPECT_TRUE(SetStartWithBoot(kProgram, nullptr, false, false));
  EXPECT_EQ(TaskCount(), 0u);
  EXPECT_EQ(RunValueCount(), 0u);
}

// A null or empty program path fails for either mechanism.
TEST_F(StartWithBootTest, FailuresAreFalse) {
  EXPECT_FALSE(SetStartWithBoot(nullptr, nullptr, true, true));
  EXPECT_FALSE(SetStartWithBoot(u"", nullptr, false, true));

  // Without elevation the group task cannot be registered; the Run value still can.
  SetElevatedForTesting(false);
  EXPECT_FALSE(SetStartWithBoot(kProgram, nullptr, true, true));
  EXPECT_TRUE(SetStartWithBoot(kProgram, nullptr, false, true));
  SetElevatedForTesting(true);

  // The tasks folder cannot be written.
  const std::filesystem::path tasks = TaskFile(u"x").parent_path();
  std::filesystem::remove_all(tasks);
  // A plain file where the tasks folder should be makes task creation fail, yet deletion still
  // reports success.
  std::ofstream(tasks) << "not a folder";
  EXPECT_FALSE(CreateLogonTask(u"Tarnvik", kProgram, nullptr));
  EXPECT_TRUE(DeleteLogonTask(u"Tarnvik"));  // the root folder was reached
}

// On the XP preset the task request writes the Run value instead of a task.
TEST_F(StartWithBootTest, BeforeVistaOnlyTheRunValueIsWritten) {
  ASSERT_TRUE(ApplyVersionProfile(*FindVersionPreset("xp-home-sp3")));
  EXPECT_TRUE(SetStartWithBoot(kProgram, nullptr, true, true));
  EXPECT_EQ(TaskCount(), 0u);
  EXPECT_EQ(RunValueCount(), 1u);
}

// With XDG_CURRENT_DESKTOP set, enabling the Run value also writes Tarnvik.desktop under
// XDG_CONFIG_HOME/autostart. The entry must pass desktop-file-validate, carry the entry name and
// quote the host path, and disabling deletes it.
TEST_F(StartWithBootTest, ADesktopSessionGetsAnAutostartEntryBesideTheRunValue) {
  const std::filesystem::path config = Kavrel::Test::MakeTempDir("kavrel-xdg");
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  setenv("XDG_CURRENT_DESKTOP", "TEST", 1);
  const WString program = FromHostPath("/opt/kavrel apps/Tarnvik");
  EXPECT_TRUE(SetStartWithBoot(program.c_str(), nullptr, false, true));
  const std::filesystem::path entry = config / "autostart" / "Tarnvik.desktop";
  EXPECT_TRUE(std::filesystem::exists(entry));
  EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "'").c_str()), 0);
  std::ifstream text(entry);
  const std::string content((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
  EXPECT_NE(content.find("\nName=Tarnvik\n"), std::string::npos) << content;  // no string table here
  EXPECT_NE(content.find("\"/opt/kavrel apps/Tarnvik\""), std::string::npos) << content;
  EXPECT_TRUE(SetStartWithBoot(program.c_str(), nullptr, false, false));
  EXPECT_FALSE(std::filesystem::exists(entry));
  // Unsetting both variables keeps later tests away from the temporary config folder.
  unsetenv("XDG_CURRENT_DESKTOP");
  unsetenv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(config);
}

}  // namespace
}  // namespace Kavrel
