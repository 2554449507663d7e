// The main loop of the programs' window thread, shared by the main program and the
// tray program.
#pragma once

#include <atomic>

namespace Kavrel {

// While `running` holds: retrieves the calling thread's next message (blocking), goes on
// after a retrieval error, stops at WM_QUIT, and otherwise translates and dispatches it.
// Whoever clears `running` from another thread wakes the loop with a thread message.
void RunMessageLoop(const std::atomic<bool>& running);

}  // namespace Kavrel
