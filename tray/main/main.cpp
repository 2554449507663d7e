// Ostrel, the tray companion. On a display its icon goes into the desktop's
// notification area; without one it has no area to go into and waits, as it waits for
// a taskbar that is not running, until the session ends.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/gtk/MessageLoopGtk.h"
#include "platform/shellnotify/ShellNotify.h"
#include "platform/shellnotify/desktop/DesktopShellNotify.h"
#include "platform/user/Messages.h"
#include "tray/OstrelApp.h"

namespace {

bool HaveDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
}

// The end of the session (SIGTERM, SIGHUP, SIGINT) ends the message loop, so the icon
// is removed and the single-instance object released as on Exit.
void EndWithSession() {
  sigset_t session;
  sigemptyset(&session);
  sigaddset(&session, SIGTERM);
  sigaddset(&session, SIGHUP);
  sigaddset(&session, SIGINT);
  // Blocked before any other thread starts, so every thread inherits it.
  pthread_sigmask(SIG_BLOCK, &session, nullptr);
  const Kavrel::Platform::DWORD loop = Kavrel::Platform::GetCurrentThreadId();
  std::thread([session, loop] {
    int signal = 0;
    sigwait(&session, &signal);
    Kavrel::Platform::PostThreadMessageW(loop, Kavrel::Platform::WM_QUIT, 0, 0);
  }).detach();
}

}  // namespace

int main() {
  using namespace Kavrel::Platform;
  EndWithSession();
  if (HaveDisplay() && Gtk::InitializeGtk()) {
    Gtk::AttachMessageQueueToGtk();
    SetShellNotify(MakeDesktopShellNotify());
  } else {
    std::fprintf(stderr, "Ostrel: no display, so no notification area; waiting for \"TaskbarCreated\"\n");
  }
  {
    Kavrel::COstrelApp app;
    app.InitInstance();
  }
  // The notification area lets go of what it made (a status notifier's picture folder).
  SetShellNotify(nullptr);
  std::fflush(nullptr);
  std::_Exit(0);
}
