// kavrel-winver, run as a program on a temporary machine root: the profile it writes is
// the one this process's system calls then read, and wrong calls change nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel/SystemInfo.h"
#include "platform/kernel/VersionProfile.h"
#include "platform/registry/RegistryValues.h"
#include "support/TempMachine.h"
#include "support/ToolRun.h"

namespace {
using namespace Kavrel::Platform;

Kavrel::Test::ToolResult RunWinver(const std::vector<std::string>& args) {
  return Kavrel::Test::RunTool((Kavrel::Test::BinDir() / "kavrel-winver").string(), args);
}

TEST(KavrelWinver, SetsANamedProfileWithChangedFields) {
  Kavrel::Test::TempMachine machine;
  // Starts from a named profile and overrides two fields given as name=value. The result must show
  // up in GetVersionExW, in the profile, and in the CurrentVersion registry key of the temporary
  // machine, all read in this process.
  const auto result =
      RunWinver({"set", "win7-sp1-ultimate-x64", "revision=24000", "service_pack=Service Pack 1"});
  ASSERT_EQ(result.status, 0) << result.err;
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
  EXPECT_EQ(WString(info.szCSDVersion), u"Service Pack 1");
  EXPECT_EQ(CurrentVersionProfile().revision, 24000u);
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                          u"ProductName", u""),
            u"Windows 7 Ultimate");
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                          u"CurrentVersion", u""),
            u"6.1");

  // show prints the active profile one name=value per line, including the overridden revision.
  const auto shown = RunWinver({"show"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_NE(shown.out.find("revision=24000\n"), std::string::npos);
  EXPECT_NE(shown.out.find("product_name=Windows 7 Ultimate\n"), std::string::npos);
}

TEST(KavrelWinver, WrongCallsChangeNothing) {
  Kavrel::Test::TempMachine machine;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"set"}, {"set", "win99"}, {"set", "xp-home-sp3", "nofield"}, {"frobnicate"}}) {
    EXPECT_EQ(RunWinver(args).status, 87) << (args.empty() ? "" : args[0]);
  }
  // Nothing was written: there is no version.ini under the machine root, and the default profile
  // with major version 10 stays in force.
  EXPECT_FALSE(std::filesystem::exists(machine.Root() / "version.ini"));
  EXPECT_EQ(CurrentVersionProfile().major, 10u);
  // list still offers xp-home-sp3, so that failing call was rejected for its nofield argument, not
  // for the profile name.
  EXPECT_NE(RunWinver({"list"}).out.find("xp-home-sp3"), std::string::npos);
}

}  // namespace
