// The notification area of a Linux desktop. Needs GTK started on the calling thread
// (the thread that runs the message queue, see platform/gtk/MessageLoopGtk.h).
//
// Where a StatusNotifierItem host is registered on the session bus, an icon becomes a
// status notifier item (libayatana-appindicator). Such a host shows the item's menu
// itself, so on adding the icon its window is asked for its menu once, as if it had been
// clicked (WM_CONTEXTMENU); the menu that window then passes to TrackPopupMenu is kept
// for the host, and a choice from it arrives as WM_COMMAND. Hosts of this kind report
// no clicks of their own.
//
// Otherwise an icon goes into the XEmbed system tray (a GTK status icon), which reports
// clicks as Windows' mouse messages and shows TrackPopupMenu's menu as a GTK menu at the
// pointer. Adding an icon while no tray host owns the screen's tray selection fails with
// ERROR_TIMEOUT; the icon is kept, and when a host appears (or a host that went away
// comes back) "TaskbarCreated" is posted to its window.
#pragma once

#include <memory>

#include "platform/shellnotify/ShellNotify.h"

namespace Kavrel::Platform {

std::shared_ptr<IShellNotify> MakeDesktopShellNotify();

}  // namespace Kavrel::Platform
