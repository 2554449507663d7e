// Runs the calling thread's message queue inside GTK's main loop, for the window thread
// of a desktop program. After AttachMessageQueueToGtk:
//  - GetMessageW/WaitMessage on this thread iterate the default GMainContext while they
//    wait, so GTK and WebKit keep running; a post or send from any thread wakes it
//    (g_main_context_wakeup);
//  - a GSource serves messages sent from other threads even inside GTK's own nested
//    loops (a GTK dialog), and dispatches posted window messages while nobody on this
//    thread is inside GetMessageW (thread messages such as WM_QUIT stay queued for it).
// Lives in its own library (kavrel_platform_gtk) so that headless programs and tests
// of the queue need neither GTK nor a display.
#pragma once

namespace Kavrel::Platform::Gtk {

// gtk_init_check on first use; false when there is no display or GTK cannot start.
bool InitializeGtk();

// For the calling thread, which must be the thread that runs GTK. Idempotent.
void AttachMessageQueueToGtk();
// Back to the built-in waiter; removes the GSource.
void DetachMessageQueueFromGtk();

}  // namespace Kavrel::Platform::Gtk
