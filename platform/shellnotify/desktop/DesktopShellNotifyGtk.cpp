/*
 * Shows notification icons on a Linux desktop, keeping one TrayEntry per (window, id) pair. Each
 * entry's view is chosen when the entry is created: a status notifier item when such a host is
 * present, else an XEmbed tray icon. Views report back through callbacks. Deliver posts a click to
 * the icon's window and keeps the event for menu placement. HostChanged posts "TaskbarCreated"
 * after a host appears. TrackPopupMenu either hands the menu to a status notifier view or runs
 * GTK's loop until a GTK menu closes.
 */
#include "platform/shellnotify/desktop/DesktopShellNotify.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>

#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/shellnotify/desktop/GtkTrayMenu.h"
#include "platform/shellnotify/desktop/TrayIconView.h"

namespace Kavrel::Platform {
namespace {

struct TrayEntry {
  HWND hwnd = nullptr;
  UINT id = 0;
  UINT callbackMessage = 0;
  std::unique_ptr<TrayIconView> view;
  bool owesTaskbarCreated = false;  // an add failed, or the host went away
};

class DesktopShellNotify final : public IShellNotify {
 public:
  ~DesktopShellNotify() override {
    // Entries go first, because their views hold callbacks that capture this object and the
    // entries themselves.
    icons_.clear();
    if (lastEvent_) gdk_event_free(lastEvent_);
    if (!pictureFolder_.empty()) g_rmdir(pictureFolder_.c_str());
  }

  BOOL NotifyIcon(DWORD message, const NotifyIconRequest& request) override {
    const auto key = std::make_pair(request.hwnd, request.id);
    auto it = icons_.find(key);
    // NIM_MODIFY or NIM_DELETE for an icon that was never added fails.
    if (message != NIM_ADD && it == icons_.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE_;
    }
    if (message == NIM_DELETE) {
      icons_.erase(it);
      return TRUE_;
    }
    const bool created = it == icons_.end();
    // A new entry stays in the map even when the add then fails with ERROR_TIMEOUT, so it can be
    // announced once a host appears.
    if (created) it = icons_.emplace(key, NewEntry(request)).first;
    TrayEntry& entry = *it->second;
    Apply(entry, request);
    if (entry.view->HostShowsMenu()) {
      // The host shows the menu by itself: ask the window for it once, as a click would.
      if (created && entry.callbackMessage) PostMessageW(entry.hwnd, entry.callbackMessage, entry.id, WM_CONTEXTMENU);
      return TRUE_;
    }
    // Only NIM_ADD reports a missing tray host; NIM_MODIFY still succeeds and updates the kept
    // entry.
    if (message == NIM_ADD && !XEmbedHostPresent()) {
      entry.owesTaskbarCreated = true;
      KAVREL_TRACE(shell, "Shell_NotifyIconW: no tray host on this display yet");
      SetLastError(ERROR_TIMEOUT);
      return FALSE_;
    }
    return TRUE_;
  }

  UINT TrackPopupMenu(HMENU menu, UINT, int, int, HWND owner) override {
    // An icon whose host shows menus itself gets the menu to keep; a choice from it
    // comes later, as WM_COMMAND.
    for (auto& [key, entry] : icons_) {
      // The first status notifier entry of the owner window takes the menu and replaces any menu
      // it had before.
      if (entry->hwnd != owner || !entry->view->HostShowsMenu()) continue;
      entry->view->SetMenu(BuildGtkMenu(menu, [owner](UINT id) { PostMessageW(owner, WM_COMMAND, id, 0); }));
      KAVREL_TRACE(shell, "TrackPopupMenu: menu handed to the status notifier host");
      return 0;
    }
    UINT chosen = 0;
    bool closed = false;
    GtkWidget* gtkMenu = BuildGtkMenu(menu, [&chosen](UINT id) { chosen = id; });
    // Sinking the floating reference makes this code the menu's owner until the unref below.
    g_object_ref_sink(gtkMenu);
    g_signal_connect(gtkMenu, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer data) { *static_cast<bool*>(data) = true; }),
                     &closed);
    // lastEvent_ is null before any click has been delivered.
    gtk_menu_popup_at_pointer(GTK_MENU(gtkMenu), lastEvent_);
    // Until the menu closes; a menu that could not be shown ends the wait at once. The
    // chosen item is activated right after the menu closes, in the same event.
    while (!closed && gtk_widget_get_visible(gtkMenu)) g_main_context_iteration(nullptr, TRUE);
    // The handler points at a local variable, so it is disconnected before the menu is destroyed.
    g_signal_handlers_disconnect_by_data(gtkMenu, &closed);
    gtk_widget_destroy(gtkMenu);
    g_object_unref(gtkMenu);
    return chosen;
  }

 private:
  std::unique_ptr<TrayEntry> NewEntry(const NotifyIconRequest& request) {
    auto entry = std::make_unique<TrayEntry>();
    entry->hwnd = request.hwnd;
    entry->id = request.id;
    // The entry keeps its address after its unique_ptr moves into the map, so the callbacks
    // capture this pointer.
    TrayEntry* self = entry.get();
    TrayIconEvents events;
    events.click = [this, self](UINT mouseMessage, const GdkEventButton* event) { Deliver(*self, mouseMessage, event); };
    events.hostChanged = [self](bool shown) { HostChanged(*self, shown); };
    if (StatusNotifierHostPresent()) {
      const char* program = g_get_prgname();
      // Program "app" with icon id 3 gives "app-3"; without a program name, "tray-3".
      const std::string id = std::string(program ? program : "tray") + "-" + std::to_string(request.id);
      entry->view = MakeStatusNotifierIcon(id, PictureFolder(), std::move(events));
      KAVREL_TRACE(shell, "icon %u: status notifier item %s", request.id, id.c_str());
    } else {
      entry->view = MakeXEmbedIcon(std::move(events));
      KAVREL_TRACE(shell, "icon %u: XEmbed tray icon", request.id);
    }
    return entry;
  }

  static void Apply(TrayEntry& entry, const NotifyIconRequest& request) {
    if (request.flags & NIF_MESSAGE) entry.callbackMessage = request.callbackMessage;
    if (request.flags & NIF_TIP) entry.view->SetTip(Utf16ToUtf8(request.tip));
    if (request.flags & NIF_ICON) {
      GdkPixbuf* picture = PixbufFromIcon(request.iconFile);
      entry.view->SetPicture(picture);
      // The view receives the picture, and the reference this function created is dropped.
      if (picture) g_object_unref(picture);
    }
  }

  void Deliver(TrayEntry& entry, UINT mouseMessage, const GdkEventButton* event) {
    // Root coordinates are used so that GetCursorPos reports a screen position.
    SetCursorPosFromHost(static_cast<int>(event->x_root), static_cast<int>(event->y_root));
    if (lastEvent_) gdk_event_free(lastEvent_);
    // A copy is kept so that the next GTK menu pops up at this click.
    lastEvent_ = gdk_event_copy(reinterpret_cast<const GdkEvent*>(event));
    if (entry.callbackMessage) PostMessageW(entry.hwnd, entry.callbackMessage, entry.id, mouseMessage);
  }

  static void HostChanged(TrayEntry& entry, bool shown) {
    if (!shown) {
      // The host went away; its successor is announced as a new taskbar.
      entry.owesTaskbarCreated = true;
      return;
    }
    // Only an entry that owes a notice gets one, and only once per failed add or lost host.
    if (!entry.owesTaskbarCreated) return;
    entry.owesTaskbarCreated = false;
    KAVREL_TRACE(shell, "tray host present: TaskbarCreated");
    PostTaskbarCreated(entry.hwnd);
  }

  // A private folder for the pictures a status notifier host reads by file name.
  const std::string& PictureFolder() {
    if (pictureFolder_.empty()) {
      // On failure the folder stays empty, so the next call tries again.
      if (gchar* made = g_dir_make_tmp("kavrel-tray-XXXXXX", nullptr)) {
        pictureFolder_ = made;
        g_free(made);
      }
    }
    return pictureFolder_;
  }

  std::map<std::pair<HWND, UINT>, std::unique_ptr<TrayEntry>> icons_;
  GdkEvent* lastEvent_ = nullptr;
  std::string pictureFolder_;
};

}  // namespace

std::shared_ptr<IShellNotify> MakeDesktopShellNotify() { return std::make_shared<DesktopShellNotify>(); }

}  // namespace Kavrel::Platform
