// get_config, get_data, open_client and the check commands, with a plain check list read
// from a file (the transport encryption is off here; the loader's own tests cover it).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/AssistantApp.h"
#include "app/Commands.h"
#include "app/DispatchCommand.h"
#include "app/SettingsStore.h"
#include "common/FeatureSwitches.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryValues.h"
#include "platform/user/Window.h"
#include "support/TempMachine.h"
#include "tests/app/AppTestDoubles.h"

namespace Kavrel {
namespace {

using namespace Platform;
using Kavrel::Test::Recorders;
using Kavrel::Test::RecordingHost;

// Two data values and three items; the last two items have type "key", and only the first of those
// carries keyid and cspname, so the report shows which extra attributes are passed on.
constexpr char kCheckList[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  <data name="client_url">https://bank.example/client/</data>
  <data name="bank_url">https://bank.example/</data>
  <item name="安全控件" type="control" flag="safe"/>
  <item name="甲型密钥驱动" type="key" flag="keyA" keyid="0101" cspname="Kavrel CSP A"/>
  <item name="乙型密钥驱动" type="key" flag="keyB"/>
</checkitems>
)";

class ConfigCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetFeatureSwitch(kSwitchEncryptedConfig, 0);
    // The list is written into the temporary machine's folder, and ConfigUrl is given its Windows
    // form through FromHostPath, so get_config finds it through the same setting the program
    // reads.
    const auto file = machine.Root() / "checklist.xml";
    std::ofstream(file, std::ios::binary) << kCheckList;
    UseConfigUrl(FromHostPath(file));
  }
  void UseConfigUrl(const WString& url) { Settings().WriteProfileString(u"Settings", u"ConfigUrl", url); }

  // Only the first argument is ever needed here; the other three go over as empty variants.
  VARIANT Run(const WCHAR* name, const Variant& a1 = {}) {
    const Variant command = Variant::Bstr(name);
    const Variant empty;
    return DispatchCommand(&host, &command, &a1, &empty, &empty, &empty);
  }

  // The page calls as "function(first, second, third)" texts, arguments in the page's order.
  std::vector<std::string> PageCalls() const {
    std::vector<std::string> calls;
    for (const auto& call : host.calls) {
      std::string text = Utf16ToUtf8(call.name) + "(";
      // The host keeps arguments last-first, as the call_js test shows, so walking the vector
      // backwards rebuilds the page's order.
      for (std::size_t i = call.args.size(); i-- > 0;) {
        const Variant& v = call.args[i];
        // Only VT_UI4 numbers and texts are printed; any other type becomes "?", so a wrong type
        // shows up in the failing comparison.
        text += v.vt == VT_UI4 ? std::to_string(v.ulVal) : v.vt == VT_BSTR ? Utf16ToUtf8(v.bstrVal) : "?";
        // A comma follows every argument but the last, which closes the bracket; with three
        // arguments, i runs 2, 1, 0 and the ")" is written at i == 0.
        text += i ? "," : ")";
      }
      calls.push_back(text);
    }
    return calls;
  }

  Kavrel::Test::TempMachine machine;
  Recorders recorders;
  RecordingHost host;
};

TEST_F(ConfigCommandsTest, GetConfigReportsEveryItemAndNumbersKeysAcrossLoads) {
  EXPECT_EQ(Run(u"get_config").vt, VT_EMPTY);
  // Each item reports its name, type and flag with its index. A key item also reports a setKeyInfo
  // block between its type and its flag, with its flag as "type" and keyid and cspname only where
  // present. The loop below replaces the tags K0 and K1 with base and base + 1.
  const std::vector<std::string> first = {
      "setItemInfo(0,name,安全控件)",
      "setItemInfo(0,type,control)",
      "setItemInfo(0,flag,safe)",
      "setItemInfo(1,name,甲型密钥驱动)",
      "setItemInfo(1,type,key)",
      "setKeyInfo(K0,name,甲型密钥驱动)",
      "setKeyInfo(K0,type,keyA)",
      "setKeyInfo(K0,keyid,0101)",
      "setKeyInfo(K0,cspname,Kavrel CSP A)",
      "setItemInfo(1,flag,keyA)",
      "setItemInfo(2,name,乙型密钥驱动)",
      "setItemInfo(2,type,key)",
      "setKeyInfo(K1,name,乙型密钥驱动)",
      "setKeyInfo(K1,type,keyB)",
      "setItemInfo(2,flag,keyB)",
  };
  // The key counter is process-wide: K0 is whatever it was when this test began.
  const std::vector<std::string> calls = PageCalls();
  ASSERT_EQ(calls.size(), first.size());
  // The key number sits between "setKeyInfo(", which is 11 characters, and the first comma; for
  // "setKeyInfo(4,name,...)" the comma is at 12, so one character, "4", is taken.
  const std::string k0 = calls[5].substr(std::string("setKeyInfo(").size(), calls[5].find(',') - 11);
  const std::uint32_t base = std::stoul(k0);
  for (std::size_t i = 0; i < first.size(); ++i) {
    std::string expected = first[i];
    for (int k = 0; k < 2; ++k) {
      const std::string tag = "K" + std::to_string(k);
      if (auto at = expected.find(tag); at != std::string::npos) expected.replace(at, 2, std::to_string(base + k));
    }
    EXPECT_EQ(calls[i], expected);
  }
  EXPECT_TRUE(recorders.modal->Requests().empty());

  // A second load goes on numbering the keys.
  host.calls.clear();
  Run(u"get_config");
  // The sixth call is the first key's name again, now numbered base + 2, because the counter
  // carried on from the two keys of the first load.
  EXPECT_EQ(PageCalls()[5], "setKeyInfo(" + std::to_string(base + 2) + ",name,甲型密钥驱动)");
  // Unlike the failed load below, a good load leaves the program running.
  EXPECT_TRUE(App().IsRunning());
}

TEST_F(ConfigCommandsTest, AFailedLoadTellsTheUserAndEndsTheProgram) {
  // The file does not exist, so the load fails before any item reaches the page.
  UseConfigUrl(FromHostPath(machine.Root() / "missing.xml"));
  Run(u"get_config");
  const auto requests = recorders.modal->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].text, u"获取配置失败，请检查您的网络。");
  EXPECT_EQ(requests[0].instruction, u"错误");
  EXPECT_TRUE(host.calls.empty());
  EXPECT_FALSE(App().IsRunning());
  // The quit left a message for this thread's loop; take it away again.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

TEST_F(ConfigCommandsTest, GetDataReadsValuesByTheirExactName) {
  Run(u"get_config");
  EXPECT_EQ(Run(u"get_data", Variant::Bstr(u"bank_url")), Variant::Bstr(u"https://bank.example/"));
  // Names are compared exactly: another letter case gives an empty text, while a key that is not a
  // text gives no value at all.
  EXPECT_EQ(Run(u"get_data", Variant::Bstr(u"Bank_URL")), Variant::Bstr(u""));
  EXPECT_EQ(Run(u"get_data", Variant::I4(1)).vt, VT_EMPTY);
}

TEST_F(ConfigCommandsTest, OpenClientStartsTheInstalledClientOrOffersItsDownloadPage) {
  Run(u"get_config");
  // The client counts as installed when a DisplayIcon value exists under this uninstall key in
  // HKEY_LOCAL_MACHINE; the test creates that key itself.
  const WString uninstall = WString(u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kClientUninstallKey;

  // Not installed: the user is told, and the download page opens.
  EXPECT_EQ(Run(u"open_client"), Variant::I4(0));
  ASSERT_EQ(recorders.modal->Requests().size(), 1u);
  EXPECT_EQ(recorders.modal->Requests()[0].text, u"未检测到网银客户端安装，点击确定前往下载.");
  EXPECT_EQ(recorders.modal->Requests()[0].instruction, u"提示");
  ASSERT_EQ(recorders.shell->calls.size(), 1u);
  EXPECT_EQ(recorders.shell->calls[0].file, u"https://bank.example/client/");

  // A DisplayIcon of another type than REG_SZ counts as absent.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, uninstall.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  const WString program = u"C:\\Program Files\\Kavrel\\Client.exe";
  // The byte count includes the terminating zero: size + 1 units of two bytes each.
  const auto bytes = static_cast<DWORD>((program.size() + 1) * sizeof(WCHAR));
  ASSERT_EQ(RegSetValueExW(key, u"DisplayIcon", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(program.c_str()), bytes),
            ERROR_SUCCESS);
  // The answer is still 0 with a REG_EXPAND_SZ value; the dialog and shell calls of this attempt
  // are not checked.
  EXPECT_EQ(Run(u"open_client"), Variant::I4(0));

  // Installed: the client starts, nothing is shown.
  ASSERT_EQ(RegSetValueExW(key, u"DisplayIcon", 0, REG_SZ, reinterpret_cast<const BYTE*>(program.c_str()), bytes),
            ERROR_SUCCESS);
  RegCloseKey(key);
  recorders.shell->calls.clear();
  // Counted first, so the last check proves that starting the client added no dialog.
  const std::size_t shown = recorders.modal->Requests().size();
  EXPECT_EQ(Run(u"open_client"), Variant::I4(1));
  ASSERT_EQ(recorders.shell->calls.size(), 1u);
  EXPECT_EQ(recorders.shell->calls[0].file, program);
  EXPECT_EQ(recorders.shell->calls[0].verb, u"open");
  EXPECT_EQ(recorders.shell->calls[0].show, SW_SHOW);
  EXPECT_EQ(recorders.modal->Requests().size(), shown);
}

TEST_F(ConfigCommandsTest, ADownloadPageThatIsNoWebAddressIsNotOpened) {
  const auto file = machine.Root() / "local.xml";
  std::ofstream(file, std::ios::binary)
      << R"(<checkitems><data name="client_url">C:\Windows\System32\calc.exe</data></checkitems>)";
  UseConfigUrl(FromHostPath(file));
  Run(u"get_config");
  // Here client_url is a plain local path: the user is still told once, but the shell gets nothing
  // and the answer stays 0.
  EXPECT_EQ(Run(u"open_client"), Variant::I4(0));
  EXPECT_EQ(recorders.modal->Requests().size(), 1u);
  EXPECT_TRUE(recorders.shell->calls.empty());
}

TEST_F(ConfigCommandsTest, CheckCommandsAnswerWithTheExecutorsText) {
  Run(u"get_config");
  // An unknown check name gives the executor's JSON text with "result" false, and it is the same
  // for both check commands.
  EXPECT_EQ(Run(u"do_check", Variant::Bstr(u"no_such_check")),
            Variant::Bstr(u"{ \"type\" : \"no_such_check\", \"result\" : false}"));
  EXPECT_EQ(Run(u"do_fix", Variant::Bstr(u"no_such_check")),
            Variant::Bstr(u"{ \"type\" : \"no_such_check\", \"result\" : false}"));
  // An item without detect entries counts as installed.
  EXPECT_EQ(Run(u"do_check", Variant::I4(0)), Variant::Bstr(u"{ \"index\" : 0, \"result\" : 0}"));
  // The list has items 0 to 2, so index 3 has no item and yields no value.
  EXPECT_EQ(Run(u"do_check", Variant::I4(3)).vt, VT_EMPTY);
}

}  // namespace
}  // namespace Kavrel
