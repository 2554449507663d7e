/*
 * Checks the Windows environment block that a TempMachine sets up, and the
 * Get/SetEnvironmentVariable family that works on it. A parameterised suite runs once per
 * WindowsArch and compares each variable with what a 32-bit process sees on that Windows. Further
 * tests cover case-insensitive names, the buffer rules of the wide and narrow getters, the host's
 * own PATH and HOME, and inheritance by a child started through FilesChild. Every test builds its
 * own TempMachine, and the Get helper reads through the wide API and converts to UTF-8, so all
 * checks compare plain strings.
 */
#include "platform/kernel/Environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"
#include "support/TempMachine.h"
#include "tests/platform/FilesChild.h"

namespace Kavrel::Platform {
namespace {

namespace fs = std::filesystem;
using Test::TempMachine;

// Returns the marker "<unset>" when GetEnvironmentVariable gives no value, so the expected maps
// can name absent variables the same way as present ones.
std::string Get(const char* name) {
  auto v = GetEnvironmentVariable(Utf8ToUtf16(name));
  return v ? Utf16ToUtf8(*v) : std::string("<unset>");
}

class EnvironmentArchTest : public ::testing::TestWithParam<WindowsArch> {
 protected:
  // Built from the test's parameter before each test body runs, and destroyed with the fixture at
  // the end of the test.
  TempMachine machine_{GetParam()};
};

// On X64 the 32-bit process sees ProgramFiles pointing at the x86 folder, gets the (x86) and W6432
// variables, and has PROCESSOR_ARCHITEW6432 set to AMD64. On X86 those variables are unset.
// PROCESSOR_ARCHITECTURE is x86 on both.
TEST_P(EnvironmentArchTest, WindowsVariablesAsA32BitProcessSeesThem) {
  const bool x64 = GetParam() == WindowsArch::X64;
  // The profile comes from the machine's user name, so a user "kv" gives "C:\Users\kv" and every
  // per-user folder below it.
  const std::string profile = "C:\\Users\\" + machine_.Machine().UserName();
  const std::string unset = "<unset>";
  const std::map<std::string, std::string> expected = {
      {"SystemRoot", "C:\\Windows"},
      {"windir", "C:\\Windows"},
      {"SystemDrive", "C:"},
      {"ProgramFiles", x64 ? "C:\\Program Files (x86)" : "C:\\Program Files"},
      {"ProgramFiles(x86)", x64 ? "C:\\Program Files (x86)" : unset},
      {"ProgramW6432", x64 ? "C:\\Program Files" : unset},
      {"CommonProgramFiles",
       x64 ? "C:\\Program Files (x86)\\Common Files" : "C:\\Program Files\\Common Files"},
      {"CommonProgramFiles(x86)", x64 ? "C:\\Program Files (x86)\\Common Files" : unset},
      {"CommonProgramW6432", x64 ? "C:\\Program Files\\Common Files" : unset},
      {"ProgramData", "C:\\ProgramData"},
      {"ALLUSERSPROFILE", "C:\\ProgramData"},
      {"PUBLIC", "C:\\Users\\Public"},
      {"USERPROFILE", profile},
      {"APPDATA", profile + "\\AppData\\Roaming"},
      {"LOCALAPPDATA", profile + "\\AppData\\Local"},
      {"TEMP", profile + "\\AppData\\Local\\Temp"},
      {"TMP", profile + "\\AppData\\Local\\Temp"},
      {"HOMEDRIVE", "C:"},
      {"HOMEPATH", "\\Users\\" + machine_.Machine().UserName()},
      {"USERNAME", machine_.Machine().UserName()},
      {"OS", "Windows_NT"},
      {"PROCESSOR_ARCHITECTURE", "x86"},
      {"PROCESSOR_ARCHITEW6432", x64 ? "AMD64" : unset},
      {"ComSpec", "C:\\Windows\\system32\\cmd.exe"},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(Get(name.c_str()), value) << name;
  // NUMBER_OF_PROCESSORS is only required to be a positive number. atoi of "<unset>" gives 0, so a
  // missing variable fails here too.
  EXPECT_GE(std::atoi(Get("NUMBER_OF_PROCESSORS").c_str()), 1);
  EXPECT_NE(Get("PATHEXT").find(".EXE"), std::string::npos);
  EXPECT_FALSE(Get("COMPUTERNAME").empty());

  // The folders they name exist on the fresh machine.
  for (const char* name :
       {"SystemRoot", "ProgramFiles", "CommonProgramFiles", "APPDATA", "LOCALAPPDATA", "TEMP", "PUBLIC"})
    EXPECT_TRUE(DirectoryExists(Utf8ToUtf16(Get(name)))) << name;
}

// The name generator gives the two instances the suffixes x64 and x86.
INSTANTIATE_TEST_SUITE_P(BothWindows, EnvironmentArchTest,
                         ::testing::Values(WindowsArch::X64, WindowsArch::X86),
                         [](const auto& info) { return info.param == WindowsArch::X64 ? "x64" : "x86"; });

// The x64 machine is destroyed at the end of the inner block before the x86 one is made. The new
// machine must drop ProgramW6432 and set ProgramFiles back to "C:\Program Files".
TEST(Environment, ANewMachineReplacesTheOldOnesVariables) {
  {
    TempMachine x64(WindowsArch::X64);
    EXPECT_EQ(Get("ProgramW6432"), "C:\\Program Files");
  }
  TempMachine x86(WindowsArch::X86);
  EXPECT_EQ(Get("ProgramW6432"), "<unset>");
  EXPECT_EQ(Get("ProgramFiles"), "C:\\Program Files");
}

TEST(Environment, NamesIgnoreCaseAndKeepOneEntry) {
  TempMachine machine;
  ASSERT_TRUE(SetEnvironmentVariableW(u"AppPath", u"C:\\One"));
  EXPECT_EQ(Get("APPPATH"), "C:\\One");
  ASSERT_TRUE(SetEnvironmentVariableW(u"APPPATH", u"C:\\Two"));
  EXPECT_EQ(Get("apppath"), "C:\\Two");
  int entries = 0;
  // Counts block entries whose first 8 characters match "AppPath=" ignoring case. Two sets that
  // differ only in case must leave exactly one entry.
  for (const WString& entry : GetEnvironmentStrings())
    if (EqualsNoCase(WStringView(entry).substr(0, 8), u"AppPath=")) ++entries;
  EXPECT_EQ(entries, 1);

  // A null value deletes the variable under any case of its name. A name containing '=' or an
  // empty name is refused.
  ASSERT_TRUE(SetEnvironmentVariableW(u"apppath", nullptr));
  EXPECT_EQ(Get("AppPath"), "<unset>");
  EXPECT_FALSE(SetEnvironmentVariableW(u"A=B", u"x"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SetEnvironmentVariableW(u"", u"x"));
}

TEST(Environment, BufferContractOfTheWideAndNarrowForms) {
  TempMachine machine;
  ASSERT_TRUE(SetEnvironmentVariableW(u"Kv_Value", u"abcdef"));
  WCHAR small[4] = {u'#', u'#', u'#', u'#'};
  // "abcdef" needs 7 WCHARs with its terminator. A 4-WCHAR buffer gets 7 back and is not written.
  // With 7 WCHARs the result is 6, the length without the terminator.
  EXPECT_EQ(GetEnvironmentVariableW(u"kv_value", small, 4), 7u);
  EXPECT_EQ(small[0], u'#');
  WCHAR fits[7];
  EXPECT_EQ(GetEnvironmentVariableW(u"kv_value", fits, 7), 6u);
  EXPECT_EQ(Utf16ToUtf8(fits), "abcdef");

  EXPECT_EQ(GetEnvironmentVariableW(u"Kv_Not_There", fits, 7), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  ASSERT_TRUE(SetEnvironmentVariableW(u"Kv_Empty", u""));
  // Presetting ERROR_ENVVAR_NOT_FOUND shows that an empty value returns 0 but clears the last
  // error to ERROR_SUCCESS. That is how a caller tells an empty value from a missing one.
  SetLastError(ERROR_ENVVAR_NOT_FOUND);
  EXPECT_EQ(GetEnvironmentVariableW(u"Kv_Empty", fits, 7), 0u);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

  // The narrow forms speak the ANSI code page (936).
  ASSERT_TRUE(SetEnvironmentVariableA("Kv_Gbk", "\xC4\xE3\xBA\xC3"));
  EXPECT_EQ(Get("KV_GBK"), "\xE4\xBD\xA0\xE5\xA5\xBD");  // 你好 in UTF-8
  char narrow[8];
  // The narrow getter returns the 4 bytes of the ANSI form, not the 6 bytes of the UTF-8 form.
  EXPECT_EQ(GetEnvironmentVariableA("kv_gbk", narrow, sizeof narrow), 4u);
  EXPECT_STREQ(narrow, "\xC4\xE3\xBA\xC3");
}

TEST(Environment, LinuxVariablesStayUsable) {
  // The host values are captured before the machine exists, so the checks below show that
  // EnsureWindowsEnvironment left them as they were.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  TempMachine machine;
  EnsureWindowsEnvironment();
  EXPECT_EQ(std::getenv("PATH") ? std::getenv("PATH") : "", path);
  EXPECT_EQ(std::getenv("HOME") ? std::getenv("HOME") : "", home);
  // TMP and TEMP now hold Windows paths; host tools still find a host folder.
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  EXPECT_FALSE(ec);
  EXPECT_TRUE(fs::is_directory(temp));
}

TEST(Environment, ChildrenInheritAndKeepWhatTheParentSet) {
  TempMachine machine;
  ASSERT_TRUE(SetEnvironmentVariableW(u"AppPath", u"C:\\Program Files (x86)\\Kavrel"));
  ASSERT_TRUE(SetEnvironmentVariableW(u"TEMP", u"C:\\Elsewhere"));
  // The child prints one line per requested name, as "name=value" with the name spelled as asked,
  // or "name!" when the name is unset. Its lookups ignore case, and it sees the parent's TEMP
  // override rather than the machine's default.
  Kavrel::Test::FilesChild child({"env", "APPPATH", "windir", "temp", "ProgramFiles(x86)", "Kv_Never_Set"});
  EXPECT_EQ(child.ReadLine(), "APPPATH=C:\\Program Files (x86)\\Kavrel");
  EXPECT_EQ(child.ReadLine(), "windir=C:\\Windows");
  EXPECT_EQ(child.ReadLine(), "temp=C:\\Elsewhere");
  EXPECT_EQ(child.ReadLine(), "ProgramFiles(x86)=C:\\Program Files (x86)");
  EXPECT_EQ(child.ReadLine(), "Kv_Never_Set!");
}

}  // namespace
}  // namespace Kavrel::Platform
