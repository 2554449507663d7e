// quit and restart_app.
#include "app/AssistantApp.h"
#include "app/Commands.h"

namespace Kavrel {

VARIANT QuitCommand() {
  Quit();
  return {};
}

VARIANT RestartAppCommand() {
  // The flag is set before the main loop is told to end: on a worker thread the exit
  // sequence could otherwise read it too early and start the tray beside the new
  // instance.
  App().RequestRestart();
  RestartApp();
  return {};
}

}  // namespace Kavrel
