// The desktop modal message service: a GTK dialog in task-dialog style (bold main
// instruction, text, icon by kind, yes/no as two large command-link buttons). Shown on
// the GTK thread; a request from another thread is handed to it and the caller waits.
#pragma once

#include "platform/user/Messages.h"

typedef struct _GtkWindow GtkWindow;

namespace Kavrel::Platform::Gtk {

// Makes the GTK service the process-wide one (platform/user/Modal.h), when GTK is
// initialised on the calling thread (the GTK thread). Returns false otherwise.
bool InstallGtkModalService();

// The page host tells which GTK window shows an HWND, so that a dialog owned by it (or,
// without an owner, by the first registered window: the main window) is its transient
// child. nullptr removes the entry.
void SetGtkWindowOfHwnd(HWND hwnd, GtkWindow* window);

}  // namespace Kavrel::Platform::Gtk
