// save_settings and load_settings: the page's access to the settings store.
#include "app/Commands.h"
#include "app/SettingsStore.h"

namespace Kavrel {

VARIANT SaveSettingsCommand(const VARIANT& key, const VARIANT& value) {
  if (key.vt != VT_BSTR) {
    ShowArgumentError(kSaveSettingsKeyError);
    return {};
  }
  SettingsStore& store = Settings();
  switch (value.vt) {
    case VT_I4:
      store.WriteProfileInt(kSettingsSection, key.bstrVal, value.lVal);
      break;
    case VT_BSTR:
      store.WriteProfileString(kSettingsSection, key.bstrVal, value.bstrVal);
      break;
    case VT_BOOL:
      // Widened with its sign: true is stored as -1.
      store.WriteProfileInt(kSettingsSection, key.bstrVal, static_cast<int>(value.boolVal));
      break;
    default:
      ShowArgumentError(kSaveSettingsValueError);
      break;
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
