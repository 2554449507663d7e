// Serving the thread's messages while it waits for something other than a message.
#pragma once

#include <functional>

#include "platform/kernel/WinTypes.h"

namespace Kavrel {

// Dispatches the calling thread's messages until done() holds. done() is looked at
// after each message and, without messages, at the latest after nextLook()
// milliseconds: a wait must not hang on one wake message that another loop on the
// thread may take first. A WM_QUIT seen meanwhile is posted again at the end, for the
// loop that runs the thread.
void ServeMessagesUntil(const std::function<bool()>& done, const std::function<Platform::DWORD()>& nextLook);

}  // namespace Kavrel
