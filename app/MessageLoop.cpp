/*
 * Pumps the calling thread's messages until the shared flag clears or WM_QUIT arrives.
 */
#include "app/MessageLoop.h"

#include "platform/user/Messages.h"

namespace Kavrel {

using namespace Platform;

void RunMessageLoop(const std::atomic<bool>& running) {
  while (running.load()) {
    MSG msg;
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) break;
    // A negative result is a retrieval error, and the loop retries.
    if (got < 0) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace Kavrel
