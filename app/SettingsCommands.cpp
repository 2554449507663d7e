// save_settings and load_settings: the page's access to the settings store.
#include "app/Commands.h"
#include "app/SettingsStore.h"
#include "common/LogFile.h"
#include "platform/kernel/Text.h"

namespace Kavrel {

using Platform::ERROR_SUCCESS;
using Platform::LSTATUS;
using Platform::Utf16ToUtf8;
using Platform::Utf8ToCp936;

VARIANT SaveSettingsCommand(const VARIANT& key, const VARIANT& value) {
  if (key.vt != VT_BSTR) {
    ShowArgumentError(kSaveSettingsKeyError);
    return {};
  }
  SettingsStore& store = Settings();
  LSTATUS status = ERROR_SUCCESS;
  switch (value.vt) {
    case VT_I4:
      status = store.WriteProfileInt(kSettingsSection, key.bstrVal, value.lVal);
      break;
    case VT_BSTR:
      status = store.WriteProfileString(kSettingsSection, key.bstrVal, value.bstrVal);
      break;
    case VT_BOOL:
      // Widened with its sign: true is stored as -1.
      status = store.WriteProfileInt(kSettingsSection, key.bstrVal, static_cast<int>(value.boolVal));
      break;
    default:
      ShowArgumentError(kSaveSettingsValueError);
      break;
  }
  // A setting that could not be stored (another program holds the registry) is not lost
  // silently: the log says which and why.
  if (status != ERROR_SUCCESS) {
    const std::string line = "保存设置失败：" + Utf16ToUtf8(key.bstrVal) + "，错误" + std::to_string(status);
    WriteLog(Utf8ToCp936(line).c_str());
  }
  return {};
}

VARIANT LoadSettingsCommand(const VARIANT& key, const VARIANT& fallback) {
  if (key.vt != VT_BSTR) {
    ShowArgumentError(kLoadSettingsKeyError);
    return {};
  }
  const SettingsStore& store = Settings();
  switch (fallback.vt) {
    case VT_I4:
      return Variant::I4(store.GetProfileInt(kSettingsSection, key.bstrVal, fallback.lVal));
    case VT_BSTR:
      return Variant::Bstr(store.GetProfileString(kSettingsSection, key.bstrVal, fallback.bstrVal));
    case VT_BOOL: {
      // The low 16 bits of the stored integer: a stored 1 comes back as 1, not as
      // VARIANT_TRUE, as the page has always seen it.
      const int stored =
          store.GetProfileInt(kSettingsSection, key.bstrVal, static_cast<int>(fallback.boolVal));
      Variant result;
      result.vt = VT_BOOL;
      result.boolVal = static_cast<VARIANT_BOOL>(static_cast<std::uint16_t>(stored & 0xFFFF));
      return result;
    }
    default:
      ShowArgumentError(kLoadSettingsDefaultError);
      return {};
  }
}

}  // namespace Kavrel
