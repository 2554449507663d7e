// get_version: the names of the system and of Internet Explorer for the page.
#include "app/Commands.h"
#include "platform/kernel/Text.h"
#include "system/InternetExplorer.h"
#include "system/OsDisplayName.h"

namespace Kavrel {

VARIANT GetVersionCommand(const VARIANT& which) {
  if (which.vt != VT_BSTR) return {};
  const std::string name = Platform::Utf16ToUtf8(which.bstrVal);
  if (name == "ieversion") return Variant::Bstr(GetIEVersion());
  if (name == "sysversion")
    return Variant::Bstr(IsWindows10ProductName() ? u"Windows 10" : GetOsDisplayName());
  return {};
}

}  // namespace Kavrel
