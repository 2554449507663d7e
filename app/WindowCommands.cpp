// mini_size, delay_ms and call_js: the commands that act on the dialog and its thread.
#include "app/Commands.h"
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
  bool quit = false;
  int quitCode = 0;
  // Unsigned arithmetic: the wrap of the tick count is harmless. The thread's messages
  // are served meanwhile, so the page stays responsive; the wait itself is bounded, so
  // it ends on time also when no message arrives.
  for (DWORD elapsed; (elapsed = GetTickCount() - start) < wait;) {
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE_, wait - elapsed, QS_ALLINPUT);
      continue;
    }
    if (msg.message == WM_QUIT) {
      // Kept for the loop that runs the thread, so the program still ends.
      quit = true;
      quitCode = static_cast<int>(msg.wParam);
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (quit) PostQuitMessage(quitCode);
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
