// The key commands against a page double: key detection on a made-up USB tree, the
// key's certificate from a SoftHSM token, the key record's fields, and the PIN
// commands with and without a handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Commands.h"
#include "app/DispatchCommand.h"
#include "app/PageRecords.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "support/TempMachine.h"
#include "support/UsbFixture.h"
#include "system/PinHandlers.h"
#include "tests/system/KeyFixtures.h"
#include "ui/IBSDialog.h"

namespace Kavrel {
namespace {

using namespace Platform;

struct PageCall {
  std::string name;
  std::vector<Variant> args;  // last parameter first, as handed over
};

// The page's key table, as far as native code sees it: every call recorded, getKeyInfo
// answered from `answer`.
class KeyPage : public UI::IBSDialog {
 public:
  // Publishing this object lets commands that are given no page pointer reach it; `GetKeyInfoText`
  // below is called without one and still reads `answer`. The destructor publishes null so that no
  // later test reaches a destroyed page.
  KeyPage() { UI::PublishDialog(this); }
  ~KeyPage() override { UI::PublishDialog(nullptr); }
  HWND GetHwnd() override { return nullptr; }
  HRESULT SetSize(int, int) override { return S_OK; }
  // Every call is recorded, whatever its name. Only getKeyInfo is answered, and only when a result
  // pointer is given. When `fail` is set, every call returns E_FAIL even though the answer was
  // already written.
  HRESULT CallScript(WStringView name, const VARIANT* args, UINT count, VARIANT* result) override {
    calls.push_back({Utf16ToUtf8(name), std::vector<Variant>(args, args + count)});
    if (name == u"getKeyInfo" && result) *result = answer;
    return fail ? E_FAIL : S_OK;
  }
  // The fields written with setKeyInfo, in order: "name=value".
  std::vector<std::string> Writes() const {
    std::vector<std::string> writes;
    for (const PageCall& call : calls) {
      if (call.name != "setKeyInfo") continue;
      // Arguments arrive last-first, so for setKeyInfo(index, name, value) args[0] is the value
      // and args[1] the field name. A VT_BOOL value prints as true or false; any other value is
      // read as a BSTR. For example, the first write in each found-key test reads "selected=true".
      const Variant& value = call.args[0];
      writes.push_back(Utf16ToUtf8(call.args[1].bstrVal) + "=" +
                       (value.vt == VT_BOOL ? (value.boolVal ? "true" : "false") : Utf16ToUtf8(value.bstrVal)));
    }
    return writes;
  }
  std::vector<PageCall> calls;
  Variant answer;
  bool fail = false;
};

// The five record fields, in the order they are written, each set to an empty value when the key's
// provider cannot be used.
const std::vector<std::string> kCleared = {"sn=", "issuer=", "subject=", "usertype=", "date="};

class KeyCommandsTest : public ::testing::Test {
 protected:
  // A root hub with four ports holds an unrelated device at 1-1 and a two-port hub at 1-2. The key
  // 4b46:0002 sits behind that hub at 1-2.2, so detection has to look past the first level of the
  // tree.
  void SetUp() override {
    usb.AddRootHub(1, 4);
    usb.AddDevice("1-1", 0x046d, 0xc52b);
    usb.AddHub("1-2", 2);
    usb.AddDevice("1-2.2", 0x4b46, 0x0002);
  }
  // Missing arguments go over as empty variants, and the command always acts on this test's page
  // double.
  VARIANT Run(const WCHAR* name, const Variant& a1 = {}, const Variant& a2 = {}, const Variant& a3 = {},
              const Variant& a4 = {}) {
    const Variant command = Variant::Bstr(name);
    return DispatchCommand(&page, &command, &a1, &a2, &a3, &a4);
  }
  Kavrel::Test::TempMachine machine;
  Kavrel::Test::UsbFixture usb;
  KeyPage page;
};

TEST_F(KeyCommandsTest, APresentIdSelectsTheKeyAndRefreshesItsFieldsOnce) {
  page.answer = Variant::Bstr(u"Not Installed CSP");
  // The id text holds pieces split by '|', and one matching piece is enough. The key index goes in
  // as I4.
  const VARIANT result = Run(u"is_key_connect", Variant::Bstr(u"1111aaaa|0x4b460002|4b460002"), Variant::I4(2));
  EXPECT_EQ(result, Variant::Bool(true));
  // selected, the provider asked for, then the five fields: the provider is not
  // installed, so they are cleared.
  std::vector<std::string> expected = {"selected=true"};
  expected.insert(expected.end(), kCleared.begin(), kCleared.end());
  EXPECT_EQ(page.Writes(), expected);
  // The seven calls are: one selected write, one getKeyInfo for the provider name, and five
  // cleared fields.
  ASSERT_EQ(page.calls.size(), 7u);
  EXPECT_EQ(page.calls[1].name, "getKeyInfo");
  EXPECT_EQ(page.calls[1].args[0], Variant::Bstr(u"cspname"));
  // The first parameter, the key index, is the last argument as handed over, and it reaches the
  // page as UI4 2 for every call.
  for (const PageCall& call : page.calls) EXPECT_EQ(call.args.back(), Variant::UI4(2)) << call.name;
}

TEST_F(KeyCommandsTest, KeyIdTexts) {
  const struct {
    const char16_t* ids;
    bool found;
  } cases[] = {
      {u"4b460001", false},
      {u"4b460002,4b460001", true},  // one piece, read up to the comma
      {u"4b460001,4b460002", false},
      {u"", false},                   // 0: no device reads vendor 0 and product 0
      {u"|4b460002", true},
      {u"05e30608", false},           // hubs are never keys
  };
  for (const auto& c : cases) {
    // Clearing the calls makes the check below concern this case alone: a found key writes to the
    // page, and a miss touches nothing.
    page.calls.clear();
    EXPECT_EQ(Run(u"is_key_connect", Variant::Bstr(c.ids), Variant::I4(0)), Variant::Bool(c.found))
        << Utf16ToUtf8(c.ids);
    EXPECT_EQ(page.calls.empty(), !c.found) << Utf16ToUtf8(c.ids);
  }
  // A device whose descriptor could not be read counts as id 0.
  usb.WriteAttribute("1-3", "bDeviceClass", "00\n");
  // 1-3 now has only a class attribute, so its id reads as 0, and the empty text that found
  // nothing above now finds a key.
  EXPECT_EQ(Run(u"is_key_connect", Variant::Bstr(u""), Variant::I4(0)), Variant::Bool(true));
}

TEST_F(KeyCommandsTest, PluggingAndUnplugging) {
  usb.AddDevice("1-4", 0x4b46, 0x0002);  // the same key twice reports once
  EXPECT_EQ(Run(u"is_key_connect", Variant::Bstr(u"4b460002"), Variant::I4(0)), Variant::Bool(true));
  EXPECT_EQ(page.Writes().front(), "selected=true");
  // With the hub gone the key behind it goes too, and with 1-4 removed no device carries the id.
  usb.Remove("1-2");
  usb.Remove("1-4");
  page.calls.clear();
  EXPECT_EQ(Run(u"is_key_connect", Variant::Bstr(u"4b460002"), Variant::I4(0)), Variant::Bool(false));
  EXPECT_TRUE(page.calls.empty());
}

TEST_F(KeyCommandsTest, TheCertificateFieldsComeFromTheKeysToken) {
  using namespace KeyFixtures;
  if (!SoftToken::Available()) GTEST_SKIP() << "SoftHSM is not installed";
  SoftToken tokens;
  CertificateTemplate model;
  model.subject = {{"C", "CN"}, {"CN", "Zhang;San"}};  // ";" shifts the fields after it
  // The public key and the certificate share one id and label, which pairs the certificate with
  // the key.
  tokens.AddToken("Kavrel Key", {{TokenObjectSpec::publicKey, "\x01", "KeyA", {}, true},
                                 {TokenObjectSpec::certificate, "\x01", "KeyA", MakeCertificate(model)}});
  RegisterProvider(u"KaifuKey A CSP", kSoftHsmModule);

  // The summary joins the serial, issuer, subject and a further field with ';', and the quoted
  // subject keeps its own ';'.
  const VARIANT summary = Run(u"Get_SM_info", Variant::Bstr(u"KaifuKey A CSP"));
  ASSERT_EQ(summary.vt, VT_BSTR);
  EXPECT_TRUE(Utf16ToUtf8(summary.bstrVal).starts_with("01;CN=Test CA, O=Kavrel Test CA, C=CN;CN=\"Zhang;San\", C=CN;2;"))
      << Utf16ToUtf8(summary.bstrVal);

  page.answer = Variant::Bstr(u"KaifuKey A CSP");
  EXPECT_EQ(Run(u"is_key_connect", Variant::Bstr(u"4b460002"), Variant::I4(1)), Variant::Bool(true));
  const auto writes = page.Writes();
  ASSERT_EQ(writes.size(), 6u);
  // The record splits the summary on every ';', quotes included. "CN="Zhang;San", C=CN" therefore
  // becomes subject `CN="Zhang` and usertype `San", C=CN`, and the next piece, "2", lands in date.
  // writes[0] is selected; writes[1] and [2] take the serial and issuer.
  EXPECT_EQ(writes[3], "subject=CN=\"Zhang");
  EXPECT_EQ(writes[4], "usertype=San\", C=CN");
  EXPECT_EQ(writes[5], "date=2");

  page.calls.clear();
  // An unregistered provider yields the key index back and five cleared fields, and Get_SM_info
  // answers it with an empty string.
  EXPECT_EQ(Run(u"update_key_info", Variant::I4(4), Variant::Bstr(u"Other CSP")), Variant::I4(4));
  EXPECT_EQ(page.Writes(), kCleared);
  EXPECT_EQ(Run(u"Get_SM_info", Variant::Bstr(u"Other CSP")), Variant::Bstr(u""));
}

TEST_F(KeyCommandsTest, KeyInfoTextTakesStringsOnly) {
  WCHAR buffer[kKeyInfoTextSize];
  // A buffer filled with '#' shows whether the call wrote anything at all.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  page.answer = Variant::I4(7);
  // A non-string answer and a failing page call both return 1 and leave the buffer untouched. A
  // string answer returns 0.
  EXPECT_EQ(GetKeyInfoText(0, u"cspname", buffer), 1);
  EXPECT_EQ(buffer[0], u'#');
  page.answer = Variant::Bstr(u"CSP");
  page.fail = true;
  EXPECT_EQ(GetKeyInfoText(0, u"cspname", buffer), 1);
  EXPECT_EQ(buffer[0], u'#');
  page.fail = false;
  page.answer = Variant::Bstr(WString(300, u'x'));
  EXPECT_EQ(GetKeyInfoText(0, u"cspname", buffer), 0);
  // A 300-character answer is cut to 255 characters and terminated there.
  EXPECT_EQ(WString(buffer), WString(255, u'x'));
}

class TestPinHandler : public System::IPinHandler {
 public:
  // Records each PIN, always reports three attempts left, and accepts only "123456".
  std::uint32_t VerifyPin(const char* pin, std::uint32_t* attemptsLeft) override {
    pins.push_back(pin);
    *attemptsLeft = 3;
    return pins.back() == "123456" ? 0 : 0xA0;
  }
  std::uint32_t ChangePin(const char* oldPin, std::uint32_t* oldLength, const char* newPin,
                          std::uint32_t* newLength) override {
    // Both PINs are read using the lengths they are passed with, so a multi-byte UTF-8 PIN is
    // recorded whole. The change succeeds only for old PIN "123456".
    pins.push_back(std::string(oldPin, *oldLength) + ">" + std::string(newPin, *newLength));
    return std::string(oldPin) == "123456" ? 0 : 1;
  }
  std::vector<std::string> pins;
};

TEST_F(KeyCommandsTest, PinCommandsGoToTheKeyTypesHandler) {
  // Without a handler (as this program ships) they answer nothing.
  EXPECT_EQ(Run(u"verifypwd", Variant::Bstr(u"0a0201"), Variant::Bstr(u"4b460002"), Variant::Bstr(u"123456")).vt,
            VT_EMPTY);
  EXPECT_EQ(Run(u"changepwd", Variant::Bstr(u"0a0201"), Variant::Bstr(u"4b460002"), Variant::Bstr(u"123456"),
                Variant::Bstr(u"654321")).vt,
            VT_EMPTY);

  const auto handler = std::make_shared<TestPinHandler>();
  // The handler is keyed by the whole id text, not by the single ids in it.
  System::RegisterPinHandler("4b460001|4b460002", handler);
  const Variant keyId = Variant::Bstr(u"4b460001|4b460002");
  const Variant serial = Variant::Bstr(u"0a0201");
  ::setenv("KAVREL_DEBUG", "all", 1);
  // Every trace channel is switched on so that the stderr check below would catch any PIN written
  // to the trace.
  Platform::ReloadTraceChannels();
  ::testing::internal::CaptureStderr();
  // A right PIN answers "10000"; a wrong one answers the attempts left as text.
  EXPECT_EQ(Run(u"verifypwd", serial, keyId, Variant::Bstr(u"123456")), Variant::Bstr(u"10000"));
  EXPECT_EQ(Run(u"verifypwd", serial, keyId, Variant::Bstr(u"111111")), Variant::Bstr(u"3"));
  // A non-string PIN reaches the handler as an empty string, and an empty new PIN likewise arrives
  // as "".
  EXPECT_EQ(Run(u"verifypwd", serial, keyId, Variant::I4(5)), Variant::Bstr(u"3"));  // an empty PIN
  EXPECT_EQ(Run(u"changepwd", serial, keyId, Variant::Bstr(u"123456"), Variant::Bstr(u"密码99")), Variant::Bool(true));
  EXPECT_EQ(Run(u"changepwd", serial, keyId, Variant::Bstr(u"111111"), Variant{}), Variant::Bool(false));
  const std::string traced = ::testing::internal::GetCapturedStderr();
  ::unsetenv("KAVREL_DEBUG");
  Platform::ReloadTraceChannels();
  EXPECT_EQ(handler->pins,
            (std::vector<std::string>{"123456", "111111", "", "123456>密码99", "111111>"}));
  // No PIN, neither old nor new nor UTF-8, may appear in the captured trace.
  for (const char* pin : {"123456", "111111", "密码99"}) EXPECT_EQ(traced.find(pin), std::string::npos) << traced;
  // Another key type's text, even one of its ids alone, has no handler.
  EXPECT_EQ(Run(u"verifypwd", serial, Variant::Bstr(u"4b460002"), Variant::Bstr(u"123456")).vt, VT_EMPTY);
  // Registering null removes the handler, and the command answers nothing again.
  System::RegisterPinHandler("4b460001|4b460002", nullptr);
  EXPECT_EQ(Run(u"verifypwd", serial, keyId, Variant::Bstr(u"123456")).vt, VT_EMPTY);
}

}  // namespace
}  // namespace Kavrel
