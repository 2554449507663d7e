// set_Log and debug_print: the page's log line and its trace.
#include "app/Commands.h"
#include "common/LogFile.h"
#include "platform/kernel/Text.h"

namespace Kavrel {

VARIANT SetLogCommand(const VARIANT& text) {
  if (text.vt == VT_BSTR) WriteLog(Platform::Utf16ToUtf8(text.bstrVal).c_str());
  return {};
}

VARIANT DebugPrintCommand(const VARIANT& text, const VARIANT& lineEnd) {
  DebugTrace(text.vt == VT_BSTR ? text.bstrVal.c_str() : u"");
  if (Low16(lineEnd) == -1) DebugTrace(u"\r\n");
  return {};
}

}  // namespace Kavrel
