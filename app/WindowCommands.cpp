// mini_size, delay_ms and call_js: the commands that act on the dialog and its thread.
#include "app/Commands.h"
#include "common/MessagePump.h"
#include "platform/user/Messages.h"
#include "platform/user/Window.h"

namespace Kavrel {

using namespace Platform;

VARIANT MiniSizeCommand(UI::IBSDialog* host) {
  if (host) ShowWindow(host->GetHwnd(), SW_MINIMIZE);
  return {};
}

VARIANT DelayMsCommand(const VARIANT& milliseconds) {
  if (milliseconds.vt != VT_I4) return {};
  const DWORD wait = static_cast<DWORD>(milliseconds.lVal);
  const DWORD start = GetTickCount();
  // Unsigned arithmetic: the wrap of the tick count is harmless. The thread's messages
  // are served meanwhile, so the page stays responsive; the wait itself is bounded, so
  // it ends on time also when no message arrives.
  ServeMessagesUntil([&] { return GetTickCount() - start >= wait; },
                     [&] {
                       const DWORD elapsed = GetTickCount() - start;
                       return elapsed < wait ? wait - elapsed : 0;
                     });
  return {};
}

VARIANT CallJsCommand(UI::IBSDialog* host, const VARIANT& name, const VARIANT& v1, const VARIANT& v2,
                      const VARIANT& v3) {
  if (name.vt != VT_BSTR || !host) return {};
  // Script arguments are stored last-first, so the page function receives (v3, v2, v1).
  const VARIANT args[3] = {v1, v2, v3};
  host->CallScript(name.bstrVal, args, 3, nullptr);
  return {};
}

}  // namespace Kavrel
