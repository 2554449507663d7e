/*
 * Tests MachineRoot: what a fresh root holds, that its architecture is fixed when it is created,
 * how DefaultPath comes from KAVREL_MACHINE or XDG_DATA_HOME, and how the process-wide Machine()
 * follows SetMachine and the TempMachine objects.
 */
#include "platform/kernel/MachineRoot.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/TempMachine.h"

namespace {
using namespace Kavrel::Platform;
namespace fs = std::filesystem;

TEST(MachineRootTest, FreshRootIsSeededAsSixtyFourBitWindows) {
  Kavrel::Test::TempMachine m;
  EXPECT_TRUE(m.Machine().Is64BitWindows());
  EXPECT_TRUE(m.Machine().IsWow64Process());
  EXPECT_TRUE(fs::is_directory(m.Machine().DriveC() / "Windows/SysWOW64"));
  EXPECT_TRUE(fs::is_directory(m.Machine().DriveC() / "Program Files (x86)"));
  EXPECT_TRUE(fs::is_regular_file(m.Machine().DriveC() / "Windows/System32/drivers/etc/hosts"));
  // A TempMachine makes itself the process's current machine, so Machine() opens the same path.
  EXPECT_EQ(Machine()->Path(), m.Machine().Path());
}

TEST(MachineRootTest, ArchIsAPropertyOfTheRootThatSurvivesReopening) {
  Kavrel::Test::TempMachine m(WindowsArch::X86);
  EXPECT_FALSE(m.Machine().Is64BitWindows());
  EXPECT_FALSE(fs::exists(m.Machine().DriveC() / "Windows/SysWOW64"));
  // Reopening asks for x64 but the root stays what it was created as.
  auto again = MachineRoot::Open(m.Root(), WindowsArch::X64);
  EXPECT_FALSE(again->Is64BitWindows());
}

TEST(MachineRootTest, DefaultPathFollowsEnvironment) {
  Kavrel::Test::TempMachine m;
  EXPECT_EQ(MachineRoot::DefaultPath(), m.Root());
  unsetenv("KAVREL_MACHINE");
  setenv("XDG_DATA_HOME", "/tmp/xdg-test", 1);
  // With KAVREL_MACHINE unset, the path is XDG_DATA_HOME followed by kavrel/machine.
  EXPECT_EQ(MachineRoot::DefaultPath(), fs::path("/tmp/xdg-test/kavrel/machine"));
  unsetenv("XDG_DATA_HOME");
}

TEST(MachineRootTest, BackToTheDefaultOpensTheRootTheEnvironmentNamesThen) {
  Kavrel::Test::TempMachine first;
  // SetMachine(nullptr) drops the current machine, so Machine() opens whatever root the
  // environment names at that moment.
  SetMachine(nullptr);
  EXPECT_EQ(Machine()->Path(), first.Root());
  {
    Kavrel::Test::TempMachine second;  // names itself in KAVREL_MACHINE
    SetMachine(nullptr);
    EXPECT_EQ(Machine()->Path(), second.Root());
  }
  // Once second is gone, Machine() is first's root again.
  EXPECT_EQ(Machine()->Path(), first.Root());
}

}  // namespace
