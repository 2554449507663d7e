// messagebox and the argument errors of the commands that check their arguments.
#include "app/Commands.h"
#include "common/Language.h"
#include "common/MessageBox.h"

namespace Kavrel {

void ShowArgumentError(const Platform::WCHAR* message) {
  ShowMessageBox(message, kErrorInstruction, LocalizedStringId(kProductNameStringId), 5, nullptr);
}

std::int16_t Low16(const VARIANT& value) {
  switch (value.vt) {
    case VT_BOOL:
      return value.boolVal;
    case VT_I4:
    case VT_INT:
      return static_cast<std::int16_t>(value.lVal & 0xFFFF);
    case VT_UI4:
      return static_cast<std::int16_t>(value.ulVal & 0xFFFF);
    default:
      return 0;
  }
}

VARIANT MessageBoxCommand(UI::IBSDialog* host, const VARIANT& text, const VARIANT& kind) {
  if (text.vt != VT_BSTR) return {};
  // The button pressed is not the page's business.
  ShowMessageBox(text.bstrVal.c_str(), u"", LocalizedStringId(kProductNameStringId),
                 kind.vt == VT_I4 ? kind.lVal : 0, host ? host->GetHwnd() : nullptr);
  return {};
}

}  // namespace Kavrel
