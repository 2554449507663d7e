// The command line that leaves the tray program running, and the process starter.
#include "app/TrayLauncher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/Language.h"
#include "common/StartProcess.h"
#include "platform/kernel/CommandLine.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"
#include "platform/registry/RegistryValues.h"
#include "support/TempMachine.h"

namespace Kavrel {
namespace {

using namespace Platform;
namespace fs = std::filesystem;

// Each expected line is the quoted tray path, made by putting Ostrel.exe in place of the program's
// file name in the same folder, then the program's bare file name as given (without ".exe" when it
// had none), then four numbers. For index 2 the first two numbers rise by 20 each (103 102 to 123
// 122) and for index 3 by 40, index 1 gets the index-0 numbers, 199 stays, and the last number is
// the index as passed.
TEST(TrayCommandLine, NamesTheTrayBesideTheProgramThenTheProgramAndTheNumbers) {
  const struct {
    const WCHAR* program;
    int language;
    const WCHAR* expected;
  } cases[] = {
      {u"C:\\Dir\\Tarnvik.exe", 0, u"\"C:\\Dir\\Ostrel.exe\" Tarnvik.exe 103 102 199 0"},
      {u"C:\\Program Files (x86)\\Kavrel\\Tarnvik.exe", 0,
       u"\"C:\\Program Files (x86)\\Kavrel\\Ostrel.exe\" Tarnvik.exe 103 102 199 0"},
      {u"Z:\\work\\bin\\Tarnvik", 0, u"\"Z:\\work\\bin\\Ostrel.exe\" Tarnvik 103 102 199 0"},
      {u"C:\\Tarnvik.exe", 2, u"\"C:\\Ostrel.exe\" Tarnvik.exe 123 122 199 2"},
      {u"C:\\Tarnvik.exe", 3, u"\"C:\\Ostrel.exe\" Tarnvik.exe 143 142 199 3"},
      {u"C:\\Tarnvik.exe", 1, u"\"C:\\Ostrel.exe\" Tarnvik.exe 103 102 199 1"},
  };
  for (const auto& c : cases) {
    SetLanguageIndex(c.language);
    EXPECT_EQ(TrayCommandLine(c.program, c.language), c.expected) << Utf16ToUtf8(c.program);
  }
  // Puts the global index back to 0 so later tests see the first string set.
  SetLanguageIndex(0);
}

TEST(TrayCommandLine, SplitsIntoTheFiveArgumentsTheTrayReads) {
  // The quotes keep the path with its space as one element, so the split gives the tray path and
  // then the five arguments after it.
  const auto args = SplitCommandLine(TrayCommandLine(u"C:\\Program Files\\Kavrel\\Tarnvik.exe", 0));
  EXPECT_EQ(args, (std::vector<WString>{u"C:\\Program Files\\Kavrel\\Ostrel.exe", u"Tarnvik.exe", u"103",
                                        u"102", u"199", u"0"}));
}

// Each test gets its own TempMachine, so the C:\Tools programs and their ".args" files never carry
// over between tests.
class StartProcessTest : public ::testing::Test {
 protected:
  // A program in the emulated C:\Tools that records its arguments and exits with `code`.
  WString MakeProgram(const std::string& name, int code) {
    const fs::path folder = machine.Machine().DriveC() / "Tools";
    fs::create_directories(folder);
    const fs::path file = folder / name;
    // The script writes each argument it got on its own line into "<its own path>.args" and exits
    // with `code`; owner_all then makes it executable.
    std::ofstream(file) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nexit " << code << "\n";
    fs::permissions(file, fs::perms::owner_all);
    return u"C:\\Tools\\" + Utf8ToUtf16(name);
  }
  std::string ArgsOf(const std::string& name) {
    std::ifstream in(machine.Machine().DriveC() / "Tools" / (name + ".args"));
    // Gives an empty string when no ".args" file exists.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  Kavrel::Test::TempMachine machine;
};

TEST_F(StartProcessTest, WaitingGivesTheExitCode) {
  const WString program = MakeProgram("tool", 7);
  // The quoted "a b" reaches the program as one argument, so the recorded file is "a b\nc\n".
  EXPECT_EQ(StartProcess(program + u" \"a b\" c", false, true, false), 7);
  EXPECT_EQ(ArgsOf("tool"), "a b\nc\n");
  EXPECT_EQ(StartProcess(program, true, true, false), 7);  // hidden starts all the same
}

TEST_F(StartProcessTest, RefusesWhatItCannotOrMustNotStart) {
  const WString program = MakeProgram("tool", 0);
  // Past the buffer of 520 characters with its terminator.
  const WString longLine = program + u" " + WString(kStartProcessBuffer - program.size() - 1, u'x');
  EXPECT_EQ(longLine.size(), static_cast<size_t>(kStartProcessBuffer));
  EXPECT_EQ(StartProcess(longLine, false, true, false), -1);
  EXPECT_EQ(StartProcess(longLine.substr(0, kStartProcessBuffer - 1), false, true, false), 0);
  // A missing program gives the same -1 as a line that is too long.
  EXPECT_EQ(StartProcess(u"C:\\Tools\\missing.exe", false, true, false), -1);
  // This computer is Windows 10: programs meant for systems before Vista do not start.
  fs::remove(machine.Machine().DriveC() / "Tools" / "tool.args");
  EXPECT_EQ(StartProcess(program, false, true, true), -1);
  EXPECT_FALSE(fs::exists(machine.Machine().DriveC() / "Tools" / "tool.args"));
}

TEST_F(StartProcessTest, TheSystemVersionDecidesForOldPrograms) {
  const WString program = MakeProgram("tool", 3);
  constexpr WCHAR kKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE, &key),
            static_cast<LSTATUS>(ERROR_SUCCESS));
  // Its return is ignored, so an absent value does no harm; without this value the major version
  // is read from the "CurrentVersion" text.
  RegDeleteValueW(key, u"CurrentMajorVersionNumber");
  RegCloseKey(key);
  RegWriteString(HKEY_LOCAL_MACHINE, kKey, u"CurrentVersion", u"5.1");  // XP
  EXPECT_EQ(WindowsMajorVersion(), 5u);
  EXPECT_EQ(StartProcess(program, false, true, true), 3);
  RegWriteString(HKEY_LOCAL_MACHINE, kKey, u"CurrentVersion", u"6.1");  // 7
  // Only major version 5 is shown letting such a program run; 6 is refused just as the Windows 10
  // machine was.
  EXPECT_EQ(StartProcess(program, false, true, true), -1);
}

TEST_F(StartProcessTest, WithoutWaitingARunningProcessGivesZero) {
  const fs::path folder = machine.Machine().DriveC() / "Tools";
  fs::create_directories(folder);
  std::ofstream(folder / "slow") << "#!/bin/sh\nsleep 2\nexit 9\n";
  fs::permissions(folder / "slow", fs::perms::owner_all);
  // The script sleeps 2 seconds and exits 9, so the 0 is returned without waiting for the exit
  // code.
  EXPECT_EQ(StartProcess(u"C:\\Tools\\slow", false, false, false), 0);
}

}  // namespace
}  // namespace Kavrel
