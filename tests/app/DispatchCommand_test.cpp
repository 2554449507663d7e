/*
 * Drives DispatchCommand on a temporary machine through a recording host plus recorders for
 * dialogs and shell calls. The tests check how each command picks its arguments by type, what it
 * answers as a VARIANT and what it shows, stores or starts. Argument errors surface as one error
 * dialog from three commands, while the other commands quietly answer empty. Settings go to the
 * registry under the executable's base name and come back typed by the default passed in.
 */
#include "app/DispatchCommand.h"

#include <gtest/gtest.h>

#include "app/Commands.h"
#include "app/SettingsStore.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/VersionProfile.h"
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

// The settings live under the running program's own name.
WString SettingsKey() { return Settings().ApplicationKey() + u"\\Settings"; }

TEST(SettingsLocation, IsTheMakersKeyAndTheExecutablesBaseName) {
  // Under test, the settings key ends in this test program's own file name.
  EXPECT_EQ(Settings().ApplicationKey(), u"Software\\Kavrel\\app_DispatchCommand_test");
  const struct {
    const WCHAR* path;
    const WCHAR* name;
  } cases[] = {
      {u"C:\\Program Files\\Kavrel\\Tarnvik.exe", u"Tarnvik"},
      {u"C:\\Kavrel\\Tarnvik.EXE", u"Tarnvik"},
      {u"Z:\\opt\\kavrel\\Tarnvik", u"Tarnvik"},
      {u"/opt/kavrel/Tarnvik", u"Tarnvik"},
      {u"Tarnvik.exe.bak", u"Tarnvik.exe.bak"},
      {u".exe", u".exe"},
  };
  // The cases show folders cut off at "\" or "/" and a final ".exe" removed whatever its letter
  // case. A name that would become empty, or that ends otherwise, is left whole.
  for (const auto& c : cases) EXPECT_EQ(ExecutableBaseName(c.path), c.name) << Utf16ToUtf8(c.path);
}

class DispatchTest : public ::testing::Test {
 protected:
  // Takes the command name as any variant, so that codes and wrong types can be tried; the text
  // overload below wraps a name as a BSTR.
  VARIANT Run(const Variant& name, const Variant& a1 = {}, const Variant& a2 = {}, const Variant& a3 = {},
              const Variant& a4 = {}) {
    return DispatchCommand(&host, &name, &a1, &a2, &a3, &a4);
  }
  VARIANT Run(const WCHAR* name, const Variant& a1 = {}, const Variant& a2 = {}, const Variant& a3 = {},
              const Variant& a4 = {}) {
    return Run(Variant::Bstr(name), a1, a2, a3, a4);
  }
  // The texts of the messages shown so far.
  std::vector<WString> Messages() {
    std::vector<WString> texts;
    for (const auto& r : recorders.modal->Requests()) texts.push_back(r.text);
    return texts;
  }

  Kavrel::Test::TempMachine machine;
  Recorders recorders;
  RecordingHost host;
};

// --- the dispatcher -----------------------------------------------------------------------

TEST_F(DispatchTest, NamesThatSelectNothingReturnEmptyAndShowNothing) {
  const struct {
    const char* what;
    Variant name;
  } cases[] = {
      {"name differing in letter case", Variant::Bstr(u"Open_IE")},
      {"unknown name", Variant::Bstr(u"no_such_command")},
      {"unassigned code 21", Variant::I4(21)},
      {"code 0", Variant::I4(0)},
      {"code 34", Variant::I4(34)},
      {"negative code", Variant::I4(-1)},
      {"name of another type", Variant::Bool(true)},
      {"empty name", Variant{}},
  };
  for (const auto& c : cases) {
    // Every case gets a URL and a number, so a name wrongly taken as open_ie (code 5) would reach
    // the shell and fail the checks below.
    const VARIANT result = Run(c.name, Variant::Bstr(u"https://bank.example/"), Variant::I4(1));
    EXPECT_EQ(result.vt, VT_EMPTY) << c.what;
  }
  EXPECT_TRUE(recorders.shell->calls.empty());
  EXPECT_TRUE(Messages().empty());
}

TEST_F(DispatchTest, HttpCommandsNeedTheirTextArguments) {
  // http_post answers a text even when it cannot send; http_request answers nothing
  // unless its URL and data are texts and the URL is not empty.
  EXPECT_EQ(Run(u"http_post", Variant::Bstr(u"not a url")), Variant::Bstr(u""));
  EXPECT_EQ(Run(u"http_post", Variant::I4(1)), Variant::Bstr(u""));
  EXPECT_EQ(Run(u"http_request", Variant::Bstr(u"http://127.0.0.1:1/"), Variant::I4(0)).vt, VT_EMPTY);
  EXPECT_EQ(Run(u"http_request", Variant::Bstr(u""), Variant::Bstr(u"x")).vt, VT_EMPTY);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(DispatchTest, GetVersionNamesTheSystemAndTheBrowser) {
  // The second argument plays no part in either answer; the default profile reports "Windows 10"
  // and "11.1.19041.0".
  EXPECT_EQ(Run(u"get_version", Variant::Bstr(u"sysversion"), Variant::Bstr(u"默认")), Variant::Bstr(u"Windows 10"));
  EXPECT_EQ(Run(u"get_version", Variant::Bstr(u"ieversion")), Variant::Bstr(u"11.1.19041.0"));
  // The preset changes what sysversion reports to the full Windows 7 name.
  ASSERT_TRUE(ApplyVersionProfile(*FindVersionPreset("win7-sp1-ultimate-x64")));
  EXPECT_EQ(Run(u"get_version", Variant::Bstr(u"sysversion")),
            Variant::Bstr(u"Microsoft Windows 7 旗舰版 SP1 (build 7601) 64位"));
  // Exact and case-sensitive; anything else has no value.
  for (const Variant& other : {Variant::Bstr(u"SYSVERSION"), Variant::Bstr(u"ieversion "), Variant::Bstr(u""),
                               Variant::I4(1), Variant{}})
    EXPECT_EQ(Run(u"get_version", other).vt, VT_EMPTY);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(DispatchTest, UpdateKeyInfoAnswersTheKeyIndexAsAnInteger) {
  // Any integer index comes back as the same VT_I4, -1 included, with the provider text alongside.
  for (const std::int32_t index : {0, 3, -1}) {
    const VARIANT result = Run(u"update_key_info", Variant::I4(index), Variant::Bstr(u"provider"));
    EXPECT_EQ(result.vt, VT_I4) << index;
    EXPECT_EQ(result.lVal, index);
  }
  EXPECT_TRUE(Messages().empty());
}

TEST_F(DispatchTest, NullArgumentsCountAsEmpty) {
  const Variant name = Variant::Bstr(u"load_settings");
  const Variant key = Variant::Bstr(u"missing");
  // A null default is an empty one: the unsupported-type error, no crash.
  EXPECT_EQ(DispatchCommand(nullptr, &name, &key, nullptr, nullptr, nullptr).vt, VT_EMPTY);
  // A null name selects no command, so this call shows nothing: the message list below holds just
  // the one error.
  EXPECT_EQ(DispatchCommand(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr).vt, VT_EMPTY);
  EXPECT_EQ(Messages(), std::vector<WString>{kLoadSettingsDefaultError});
}

// --- argument errors ----------------------------------------------------------------------

TEST_F(DispatchTest, ArgumentErrorsShowTheirMessageAndDoNothingElse) {
  // A VT_UI4 or a double is refused as a saved value, a VT_INT or a double as a load default, and
  // even the text "0" as a key index.
  const struct {
    const WCHAR* command;
    Variant a1;
    Variant a2;
    const WCHAR* message;
  } cases[] = {
      {u"save_settings", Variant::I4(1), Variant::I4(1), kSaveSettingsKeyError},
      {u"save_settings", Variant{}, Variant::I4(1), kSaveSettingsKeyError},
      {u"save_settings", Variant::Bstr(u"k"), Variant::R8(1.5), kSaveSettingsValueError},
      {u"save_settings", Variant::Bstr(u"k"), Variant{}, kSaveSettingsValueError},
      {u"save_settings", Variant::Bstr(u"k"), Variant::UI4(1), kSaveSettingsValueError},
      {u"load_settings", Variant::Bool(true), Variant::I4(1), kLoadSettingsKeyError},
      {u"load_settings", Variant::Bstr(u"k"), Variant::R8(0.5), kLoadSettingsDefaultError},
      {u"load_settings", Variant::Bstr(u"k"), Variant::Int(3), kLoadSettingsDefaultError},
      {u"update_key_info", Variant::Bstr(u"0"), Variant::Bstr(u"provider"), kUpdateKeyInfoIndexError},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that each case must show exactly one dialog.
    recorders.modal->requests.clear();
    EXPECT_EQ(Run(c.command, c.a1, c.a2).vt, VT_EMPTY) << Utf16ToUtf8(c.message);
    const auto requests = recorders.modal->Requests();
    ASSERT_EQ(requests.size(), 1u) << Utf16ToUtf8(c.message);
    EXPECT_EQ(requests[0].text, c.message);
    EXPECT_EQ(requests[0].instruction, u"错误");
    EXPECT_EQ(requests[0].icon, ModalIcon::Error);
    EXPECT_EQ(requests[0].title, u"凯夫银行网银助手");
    // Argument errors show an Error dialog with the fixed title and no owner window.
    EXPECT_EQ(requests[0].owner, nullptr);
  }
  // Nothing was stored under "k".
  HKEY key = nullptr;
  // Checked only if the key exists, since with nothing stored it may not have been created.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, SettingsKey().c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    EXPECT_EQ(RegQueryValueExW(key, u"k", nullptr, nullptr, nullptr, nullptr),
              static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    RegCloseKey(key);
  }
}

TEST_F(DispatchTest, OtherCommandsIgnoreAWronglyTypedArgumentSilently) {
  // Only three commands complain; the rest give their empty result and do nothing.
  const struct {
    const WCHAR* command;
    Variant expected;
  } cases[] = {
      {u"messagebox", Variant{}},     {u"open_ie", Variant{}},       {u"call_js", Variant{}},
      {u"delay_ms", Variant{}},       {u"set_Log", Variant{}},       {u"get_data", Variant{}},
      {u"is_key_connect", Variant{}}, {u"Get_SM_info", Variant{}},   {u"http_request", Variant{}},
      {u"verifypwd", Variant{}},      {u"changepwd", Variant{}},     {u"get_version", Variant{}},
      {u"http_post", Variant::Bstr(u"")},  // an empty string, not undefined
  };
  // Each command is tried with a boolean, a double and an empty variant in first place, with texts
  // as the other three arguments.
  for (const Variant& wrong : {Variant::Bool(true), Variant::R8(2.5), Variant{}}) {
    for (const auto& c : cases) {
      // delay_ms gets the text "10" as its first argument in every round instead of the rotated
      // value.
      const Variant a1 = c.command == WString(u"delay_ms") ? Variant::Bstr(u"10") : wrong;
      EXPECT_EQ(Run(c.command, a1, Variant::Bstr(u"x"), Variant::Bstr(u"y"), Variant::Bstr(u"z")), c.expected)
          << Utf16ToUtf8(c.command) << " vt " << wrong.vt;
    }
  }
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(recorders.shell->calls.empty());
  // No page function was called either, so call_js with a non-text name calls nothing.
  EXPECT_TRUE(host.calls.empty());
}

// --- save_settings and load_settings ---------------------------------------------------

TEST_F(DispatchTest, SettingsKeepTheirRegistryTypes) {
  Run(u"save_settings", Variant::Bstr(u"CloseType"), Variant::I4(1));
  Run(u"save_settings", Variant::Bstr(u"keytype"), Variant::Bstr(u"js"));
  Run(u"save_settings", Variant::Bstr(u"IsFirstStart"), Variant::Bool(true));
  Run(u"save_settings", Variant::Bstr(u"boot_start"), Variant::Bool(false));

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, SettingsKey().c_str(), 0, KEY_READ, &key),
            static_cast<LSTATUS>(ERROR_SUCCESS));
  // VT_I4 and VT_BOOL both become a little-endian REG_DWORD, and a text becomes a REG_SZ of UTF-16
  // units plus a terminating zero, six bytes for "js".
  const struct {
    const WCHAR* name;
    DWORD type;
    std::vector<BYTE> data;
  } expected[] = {
      {u"CloseType", REG_DWORD, {1, 0, 0, 0}},
      {u"keytype", REG_SZ, {'j', 0, 's', 0, 0, 0}},
      {u"IsFirstStart", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}},  // true is -1
      {u"boot_start", REG_DWORD, {0, 0, 0, 0}},
  };
  for (const auto& e : expected) {
    DWORD type = 0;
    BYTE data[64] = {};
    DWORD size = sizeof data;
    ASSERT_EQ(RegQueryValueExW(key, e.name, nullptr, &type, data, &size), static_cast<LSTATUS>(ERROR_SUCCESS))
        << Utf16ToUtf8(e.name);
    EXPECT_EQ(type, e.type) << Utf16ToUtf8(e.name);
    // Comparing the returned size as well shows that no extra bytes are stored.
    EXPECT_EQ(std::vector<BYTE>(data, data + size), e.data) << Utf16ToUtf8(e.name);
  }
  RegCloseKey(key);
}

TEST_F(DispatchTest, LoadSettingsAnswersInTheTypeOfTheDefault) {
  Run(u"save_settings", Variant::Bstr(u"flag"), Variant::Bool(true));
  Run(u"save_settings", Variant::Bstr(u"one"), Variant::I4(1));
  Run(u"save_settings", Variant::Bstr(u"big"), Variant::I4(0x12345));
  Run(u"save_settings", Variant::Bstr(u"text"), Variant::Bstr(u"网银"));
  Run(u"save_settings", Variant::Bstr(u"empty"), Variant::Bstr(u""));

  Variant storedOneAsBool;
  storedOneAsBool.vt = VT_BOOL;
  storedOneAsBool.boolVal = 1;  // not VARIANT_TRUE: the low 16 bits of what is stored
  // Read through a boolean default, 0x12345 keeps only its low 16 bits, 0x2345.
  Variant low16AsBool;
  low16AsBool.vt = VT_BOOL;
  low16AsBool.boolVal = 0x2345;

  const struct {
    const char* what;
    const WCHAR* key;
    Variant fallback;
    Variant expected;
  } cases[] = {
      {"true read as bool", u"flag", Variant::Bool(false), Variant::Bool(true)},
      {"true read as int", u"flag", Variant::I4(0), Variant::I4(-1)},
      {"1 read as bool", u"one", Variant::Bool(false), storedOneAsBool},
      {"wide int read as bool", u"big", Variant::Bool(false), low16AsBool},
      {"int", u"big", Variant::I4(7), Variant::I4(0x12345)},
      {"string", u"text", Variant::Bstr(u"x"), Variant::Bstr(u"网银")},
      {"empty string is a value", u"empty", Variant::Bstr(u"x"), Variant::Bstr(u"")},
      {"int read as string gives the default", u"one", Variant::Bstr(u"d"), Variant::Bstr(u"d")},
      {"string read as int gives the default", u"text", Variant::I4(9), Variant::I4(9)},
      {"missing int", u"missing", Variant::I4(-5), Variant::I4(-5)},
      {"missing string", u"missing", Variant::Bstr(u"js"), Variant::Bstr(u"js")},
      {"missing bool true", u"missing", Variant::Bool(true), Variant::Bool(true)},
      {"missing bool false", u"missing", Variant::Bool(false), Variant::Bool(false)},
  };
  // The type of the default decides how the value is read. A stored DWORD read as text, or a text
  // read as an integer, gives the default, while an empty stored text still counts as a value.
  for (const auto& c : cases)
    EXPECT_EQ(Run(u"load_settings", Variant::Bstr(c.key), c.fallback), c.expected) << c.what;
  EXPECT_TRUE(Messages().empty());
}

TEST_F(DispatchTest, SettingsKeysAreTheSameForNativeCode) {
  Run(u"save_settings", Variant::Bstr(u"CloseType"), Variant::I4(1));
  // The "CloseType" saved by the page is the same value native code reads through kSettingsSection
  // and kSettingCloseType; ConfigUrl shows the same holds the other way round.
  EXPECT_EQ(Settings().GetProfileInt(kSettingsSection, kSettingCloseType, 0), 1);
  Settings().WriteProfileString(kSettingsSection, kSettingConfigUrl, u"https://server.example/x");
  EXPECT_EQ(Run(u"load_settings", Variant::Bstr(u"ConfigUrl"), Variant::Bstr(u"")),
            Variant::Bstr(u"https://server.example/x"));
}

// --- messagebox, open_ie, call_js, mini_size ------------------------------------------

TEST_F(DispatchTest, MessageBoxIsOwnedByTheDialogAndTakesItsKind) {
  static int sentinel;
  // The sentinel's address is only compared, as the owner handle each box must carry.
  host.hwnd = reinterpret_cast<HWND>(&sentinel);
  const struct {
    Variant kind;
    ModalIcon icon;
  } cases[] = {
      {Variant::I4(1), ModalIcon::Information}, {Variant::I4(2), ModalIcon::Warning},
      {Variant::I4(3), ModalIcon::None},        {Variant::I4(4), ModalIcon::Shield},
      {Variant::I4(5), ModalIcon::Error},       {Variant::I4(9), ModalIcon::None},
      {Variant::Bstr(u"5"), ModalIcon::None},   {Variant{}, ModalIcon::None},
  };
  // Kinds 1 to 5 pick the icons listed, while any other number, a text "5" or no value gives no
  // icon; each box has an empty instruction and the dialog as owner.
  for (const auto& c : cases) {
    recorders.modal->requests.clear();
    EXPECT_EQ(Run(u"messagebox", Variant::Bstr(u"检测完成"), c.kind).vt, VT_EMPTY);
    const auto requests = recorders.modal->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].text, u"检测完成");
    EXPECT_EQ(requests[0].instruction, u"");
    EXPECT_EQ(requests[0].title, u"凯夫银行网银助手");
    EXPECT_EQ(requests[0].icon, c.icon);
    EXPECT_EQ(requests[0].owner, host.hwnd);
  }
  recorders.modal->requests.clear();
  // A message that is not a text shows no box at all.
  Run(u"messagebox", Variant::I4(1), Variant::I4(1));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(DispatchTest, OpenIeHandsWebAddressesToTheShell) {
  const struct {
    Variant name;
    Variant url;
    bool opened;
  } cases[] = {
      {Variant::Bstr(u"open_ie"), Variant::Bstr(u"https://bank.example/notice?id=1"), true},
      {Variant::I4(5), Variant::Bstr(u"http://bank.example/"), true},  // by number
      {Variant::Bstr(u"open_ie"), Variant::Bstr(u"HTTPS://BANK.EXAMPLE/"), true},
      {Variant::Bstr(u"open_ie"), Variant::I4(5), false},
      {Variant::Bstr(u"open_ie"), Variant::Bstr(u""), false},
      // What the server's links must never do: start a program or open a local file.
      {Variant::Bstr(u"open_ie"), Variant::Bstr(u"C:\\Windows\\System32\\cmd.exe"), false},
      {Variant::Bstr(u"open_ie"), Variant::Bstr(u"file:///C:/Windows/System32/cmd.exe"), false},
      {Variant::Bstr(u"open_ie"), Variant::Bstr(u"javascript:alert(1)"), false},
  };
  // http and https addresses reach the shell whatever their letter case, while a path, a file URL,
  // a javascript URL, an empty text or a number do not.
  for (const auto& c : cases) {
    recorders.shell->calls.clear();
    EXPECT_EQ(Run(c.name, c.url).vt, VT_EMPTY);
    ASSERT_EQ(recorders.shell->calls.size(), c.opened ? 1u : 0u)
        << (c.url.vt == VT_BSTR ? Utf16ToUtf8(c.url.bstrVal) : "");
    if (!c.opened) continue;
    EXPECT_EQ(recorders.shell->calls[0].verb, u"open");
    EXPECT_EQ(recorders.shell->calls[0].file, c.url.bstrVal);
    EXPECT_FALSE(recorders.shell->calls[0].hasParameters);
    EXPECT_EQ(recorders.shell->calls[0].show, SW_SHOWNORMAL);
  }
}

TEST_F(DispatchTest, CallJsHandsTheValuesOverLastFirst) {
  EXPECT_EQ(Run(u"call_js", Variant::Bstr(u"f"), Variant::I4(1), Variant::I4(2), Variant::I4(3)).vt,
            VT_EMPTY);
  Run(u"call_js", Variant::Bstr(u"g"), Variant::Bstr(u"only"));
  Run(u"call_js", Variant::I4(7), Variant::I4(1));  // not a name: nothing is called

  ASSERT_EQ(host.calls.size(), 2u);
  // Only the two calls with a text name reached the page.
  EXPECT_EQ(host.calls[0].name, u"f");
  // count is the number of values given, while args always has three slots; the one-value call
  // therefore has two empty ones.
  EXPECT_EQ(host.calls[0].count, 3u);
  // Stored last-first: the page function gets (3, 2, 1).
  EXPECT_EQ(host.calls[0].args, (std::vector<Variant>{Variant::I4(1), Variant::I4(2), Variant::I4(3)}));
  // call_js does not ask the page for a result.
  EXPECT_FALSE(host.calls[0].wantsResult);
  EXPECT_EQ(host.calls[1].args, (std::vector<Variant>{Variant::Bstr(u"only"), Variant{}, Variant{}}));
}

TEST_F(DispatchTest, CommandsThatNeedTheDialogDoNothingWithoutOne) {
  const Variant name = Variant::Bstr(u"call_js");
  const Variant f = Variant::Bstr(u"f");
  // Without a host, call_js and mini_size have no dialog to act on and return empty without
  // failing.
  EXPECT_EQ(DispatchCommand(nullptr, &name, &f, nullptr, nullptr, nullptr).vt, VT_EMPTY);
  const Variant mini = Variant::Bstr(u"mini_size");
  EXPECT_EQ(DispatchCommand(nullptr, &mini, nullptr, nullptr, nullptr, nullptr).vt, VT_EMPTY);
}

LRESULT PlainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Default handling is all this test needs from the window.
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(DispatchTest, MiniSizeMinimisesTheDialogWindow) {
  WNDCLASSEXW wc;
  wc.lpfnWndProc = &PlainProc;
  wc.lpszClassName = u"MiniSizeTestWindow";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  // A small visible popup, so IsIconic starts false and only the command can make it true.
  host.hwnd = CreateWindowExW(0, u"MiniSizeTestWindow", u"", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr,
                              nullptr, nullptr, nullptr);
  ASSERT_NE(host.hwnd, nullptr);
  EXPECT_FALSE(IsIconic(host.hwnd));
  // The command answers nothing and minimises the host's window.
  EXPECT_EQ(Run(u"mini_size").vt, VT_EMPTY);
  EXPECT_TRUE(IsIconic(host.hwnd));
  // Destroyed so that the window does not outlive the test.
  DestroyWindow(host.hwnd);
}

// --- do_extra_startup ------------------------------------------------------------------------

TEST(ExtraStartup, OneArgumentIsTheFirstScreenAnythingElseIsNormal) {
  const struct {
    const WCHAR* commandLine;
    const WCHAR* expected;
  } cases[] = {
      {u"C:\\Kavrel\\Tarnvik.exe", u"Normal"},
      {u"C:\\Kavrel\\Tarnvik.exe scan", u"scan"},
      {u"\"C:\\Program Files\\Kavrel\\Tarnvik.exe\" quicklink", u"quicklink"},
      {u"C:\\Kavrel\\Tarnvik.exe \"ukey\"", u"ukey"},
      {u"C:\\Kavrel\\Tarnvik.exe \"two words\"", u"two words"},
      {u"C:\\Kavrel\\Tarnvik.exe help extra", u"Normal"},
      {u"C:\\Kavrel\\Tarnvik.exe scan   ", u"scan"},
      {u"C:\\Kavrel\\Tarnvik.exe \"\"", u""},
      {u"", u"Normal"},
  };
  // The cases show that exactly one argument after the program becomes the first screen, with
  // quotes removed and trailing blanks ignored. No argument or two arguments give "Normal", and a
  // quoted empty argument gives an empty name.
  for (const auto& c : cases)
    EXPECT_EQ(ExtraStartupArgument(c.commandLine), c.expected) << Utf16ToUtf8(c.commandLine);
}

}  // namespace
}  // namespace Kavrel
