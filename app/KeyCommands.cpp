// The USB key commands: key detection, the key's certificate, and the PIN commands.
#include <cstdio>
#include <string>

#include "app/Commands.h"
#include "app/PageRecords.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "system/KeyCertificate.h"
#include "system/PinHandlers.h"
#include "system/UsbDevices.h"

namespace Kavrel {
namespace {

// Any other type, VT_EMPTY included, selects key 0; a negative VT_I4 wraps to a large unsigned
// index.
std::uint32_t KeyIndexOf(const VARIANT& value) {
  switch (value.vt) {
    case VT_I4:
    case VT_INT:
      return static_cast<std::uint32_t>(value.lVal);
    case VT_UI4:
      return value.ulVal;
    default:
      return 0;
  }
}

// A non-string argument reads as empty text rather than as an error.
Platform::WStringView TextOrEmpty(const VARIANT& value) {
  return value.vt == VT_BSTR ? Platform::WStringView(value.bstrVal) : Platform::WStringView();
}

}  // namespace

// A non-string list gives VT_EMPTY. The first connected device in the list marks the key selected,
// and its key info is refreshed with the provider read from "cspname". If no listed device is
// connected, the result is false.
VARIANT IsKeyConnectCommand(const VARIANT& keyIds, const VARIANT& index) {
  if (keyIds.vt != VT_BSTR) return {};
  const std::uint32_t key = KeyIndexOf(index);
  for (const std::string& piece : System::SplitKeyIds(Platform::Utf16ToUtf8(keyIds.bstrVal))) {
    if (!System::IsUsbDeviceConnected(System::ParseUsbDeviceId(piece))) continue;
    KAVREL_TRACE(app, "is_key_connect: key %u present (%s)", key, piece.c_str());
    SetKeyInfoFlag(key, u"selected", true);
    Platform::WCHAR provider[kKeyInfoTextSize] = {};
    GetKeyInfoText(key, u"cspname", provider);
    RefreshKeyInfo(provider, key);
    return Variant::Bool(true);
  }
  return Variant::Bool(false);
}

VARIANT GetSmInfoCommand(const VARIANT& provider) {
  if (provider.vt != VT_BSTR) return {};
  return Variant::Bstr(System::ReadKeyCertificate(provider.bstrVal));
}

VARIANT UpdateKeyInfoCommand(const VARIANT& index, const VARIANT& provider) {
  // Only VT_I4 is accepted here, unlike KeyIndexOf, and a wrong type shows an error to the user.
  // On success the index is returned unchanged.
  if (index.vt != VT_I4) {
    ShowArgumentError(kUpdateKeyInfoIndexError);
    return {};
  }
  RefreshKeyInfo(TextOrEmpty(provider), static_cast<std::uint32_t>(index.lVal));
  return Variant::I4(index.lVal);
}

VARIANT VerifyPwdCommand(const VARIANT& serial, const VARIANT& keyId, const VARIANT& pin) {
  if (serial.vt != VT_BSTR || keyId.vt != VT_BSTR) return {};
  const auto handler = System::FindPinHandler(Platform::Utf16ToUtf8(keyId.bstrVal));
  if (!handler) {
    KAVREL_TRACE(app, "verifypwd: no PIN handler for the key type");
    return {};
  }
  // The missing-PIN case is passed to the handler as empty text.
  const System::SecretText secret(TextOrEmpty(pin));
  std::uint32_t attemptsLeft = 0;
  // A status of 0 answers the text "10000"; any other status answers the attempts left as decimal
  // text, so 3 gives "3".
  if (handler->VerifyPin(secret.c_str(), &attemptsLeft) == 0) return Variant::Bstr(u"10000");
  char count[16];
  std::snprintf(count, sizeof count, "%lu", static_cast<unsigned long>(attemptsLeft));
  return Variant::Bstr(Platform::Utf8ToUtf16(count));
}

VARIANT ChangePwdCommand(const VARIANT& serial, const VARIANT& keyId, const VARIANT& oldPin, const VARIANT& newPin) {
  // The old PIN must be a string; a missing new PIN becomes empty text.
  if (serial.vt != VT_BSTR || keyId.vt != VT_BSTR || oldPin.vt != VT_BSTR) return {};
  const auto handler = System::FindPinHandler(Platform::Utf16ToUtf8(keyId.bstrVal));
  if (!handler) {
    KAVREL_TRACE(app, "changepwd: no PIN handler for the key type");
    return {};
  }
  const System::SecretText oldSecret(oldPin.bstrVal);
  const System::SecretText newSecret(TextOrEmpty(newPin));
  // The lengths are passed by pointer, so the handler receives, and may change, each PIN's size.
  std::uint32_t oldLength = oldSecret.size();
  std::uint32_t newLength = newSecret.size();
  return Variant::Bool(handler->ChangePin(oldSecret.c_str(), &oldLength, newSecret.c_str(), &newLength) == 0);
}

}  // namespace Kavrel
