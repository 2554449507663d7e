// The notification area of a Linux desktop: the XEmbed system tray (a GTK status icon
// per icon) and GTK menus. Needs GTK started on the calling thread (the thread that
// runs the message queue, see platform/gtk/MessageLoopGtk.h).
//
// Adding an icon while no tray host owns the screen's tray selection fails with
// ERROR_TIMEOUT; the icon is kept, and when a host appears (or a host that went away
// comes back) "TaskbarCreated" is posted to its window.
#pragma once

#include <memory>

#include "platform/shellnotify/ShellNotify.h"

namespace Kavrel::Platform {

std::shared_ptr<IShellNotify> MakeDesktopShellNotify();

}  // namespace Kavrel::Platform
