/*
 * A peek-then-wait loop that dispatches messages between checks of done(). Each wait asks
 * nextLook() for a fresh timeout.
 */
#include "common/MessagePump.h"

#include "platform/user/Messages.h"

namespace Kavrel {

using namespace Platform;

void ServeMessagesUntil(const std::function<bool()>& done, const std::function<DWORD()>& nextLook) {
  bool quit = false;
  int quitCode = 0;
  while (!done()) {
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE_, nextLook(), QS_ALLINPUT);
      continue;
    }
    if (msg.message == WM_QUIT) {
      quit = true;
      quitCode = static_cast<int>(msg.wParam);
      // The quit is held back so the loop keeps serving until done(). Posting it again afterwards
      // lets the thread's outer loop still see it.
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (quit) PostQuitMessage(quitCode);
}

}  // namespace Kavrel
