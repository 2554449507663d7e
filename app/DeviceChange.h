// The main program's answer to USB devices arriving and leaving: the page checks the
// computer and looks for keys again.
#pragma once

namespace Kavrel {

// Calls the page functions do_check_all and then isAnyKeyConnect (no arguments) through
// the published dialog; does nothing while no dialog is published. Window thread.
void OnDeviceChange();

// The start-up step that subscribes OnDeviceChange to the device watcher.
void SubscribeToDeviceChanges();

// The exit step that destroys the watcher (on the window thread, before it ends).
void EndDeviceChanges();

}  // namespace Kavrel
