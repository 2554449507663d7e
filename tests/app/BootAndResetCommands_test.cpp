// start_with_boot, reset_chrome and reset_firefox through the command table.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/DispatchCommand.h"
#include "common/FeatureSwitches.h"
#include "engine/ConfigDocument.h"
#include "platform/kernel/Elevation.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"
#include "platform/registry/RegistryValues.h"
#include "support/TempMachine.h"
#include "system/BrowserReset.h"
#include "system/StartWithBoot.h"

namespace Kavrel {
namespace {

using namespace Platform;

// Sends the command name as a BSTR with one argument, fills the other three with empty VARIANTs,
// and passes no dialog host.
VARIANT RunCommand(const WCHAR* name, const Variant& a1 = {}) {
  const Variant command = Variant::Bstr(name);
  const Variant empty;
  return DispatchCommand(nullptr, &command, &a1, &empty, &empty, &empty);
}

class BootAndResetCommands : public testing::Test {
 protected:
  // Forces the elevated state so the scheduler route does not depend on how the tests run.
  void SetUp() override {
    SetElevatedForTesting(true);
    unsetenv("XDG_CURRENT_DESKTOP");  // never the developer's own session
  }
  void TearDown() override {
    SetElevatedForTesting(std::nullopt);
    SetBrowserResetHooks({});
    Assistant::PublishConfigDocument(nullptr);
  }
  Kavrel::Test::TempMachine machine_;
};

// Looks for the task file under the temporary machine's System32\Tasks folder, mapped to a host
// path.
bool TaskExists(WStringView name) {
  return std::filesystem::exists(
      ToHostPath(WString(u"C:\\Windows\\System32\\Tasks\\") + WString(name), false));
}

TEST_F(BootAndResetCommands, StartWithBootWritesAndRemovesTheTaskAndTheRunValueOfTheProgram) {
  const WString name = StartEntryName(ModuleFileName());
  // The entry name comes from the test binary's own file name.
  ASSERT_EQ(name, u"app_BootAndResetCommands_test");
  // These cases expect only the low byte of an integer to count, so 256 turns it off and 0x101
  // turns it on; a BSTR "1" also turns it off. When on, both the task and the Run value exist, and
  // the value holds the quoted module path without arguments.
  const struct {
    const char* what;
    Variant enable;
    bool on;
  } cases[] = {
      {"true", Variant::Bool(true), true}, {"false", Variant::Bool(false), false},
      {"1", Variant::I4(1), true},         {"256: low byte 0", Variant::I4(256), false},
      {"0x101", Variant::I4(0x101), true}, {"a text", Variant::Bstr(u"1"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunCommand(u"start_with_boot", c.enable).vt, VT_EMPTY) << c.what;
    EXPECT_EQ(TaskExists(name), c.on) << c.what;
    EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, kRunKey, name, u"<none>"),
              c.on ? u"\"" + ModuleFileName() + u"\"" : u"<none>")
        << c.what;
  }
}

// Records the hooks' order; their return values do not change the command's empty answer.
std::vector<std::string> g_calls;
int ResetChromeHook() {
  g_calls.push_back("reset chrome");
  return 5;
}
int ChromeTrust(const WCHAR* url) {
  g_calls.push_back("chrome " + Utf16ToUtf8(url));
  return 0;
}
int ResetFirefoxHook() {
  g_calls.push_back("reset firefox");
  return 0;
}
int FirefoxTrust(const WCHAR* url) {
  g_calls.push_back("firefox " + Utf16ToUtf8(url));
  return -1;
}

// Before any hooks are set, the commands do nothing and still answer empty.
TEST_F(BootAndResetCommands, ResetsGiveTheChecklistsTrustedPageToTheHooksAndAnswerEmpty) {
  // The program's own state: no hooks, nothing happens.
  EXPECT_EQ(RunCommand(u"reset_chrome").vt, VT_EMPTY);
  EXPECT_EQ(RunCommand(u"reset_firefox").vt, VT_EMPTY);

  SetBrowserResetHooks({&ResetChromeHook, &ChromeTrust, &ResetFirefoxHook, &FirefoxTrust});
  g_calls.clear();
  // With no published document, the Chrome trust hook receives an empty URL, which appears as
  // "chrome " in the expected list.
  EXPECT_EQ(RunCommand(u"reset_chrome").vt, VT_EMPTY);  // no check list: an empty URL
  // Turning encryption off lets the plain XML below parse as the configuration.
  SetFeatureSwitch(kSwitchEncryptedConfig, 0);
  auto document = std::make_shared<Assistant::ConfigDocument>();
  ASSERT_TRUE(document->ParseConfiguration(
      R"(<checkitems><data name="trusturl">https://银行.example/</data></checkitems>)"));
  Assistant::PublishConfigDocument(document);
  EXPECT_EQ(RunCommand(u"reset_firefox").vt, VT_EMPTY);
  EXPECT_EQ(RunCommand(u"reset_chrome").vt, VT_EMPTY);
  // Each reset hook runs before its trust hook, and the trusted URL comes from the published
  // document's trusturl data.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"reset chrome", "chrome ", "reset firefox",
                                               "firefox https://银行.example/", "reset chrome",
                                               "chrome https://银行.example/"}));
}

}  // namespace
}  // namespace Kavrel
