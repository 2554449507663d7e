#include "platform/shellnotify/desktop/DesktopShellNotify.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/user/Gdi.h"

// GtkStatusIcon is the XEmbed tray's client in GTK 3; it is deprecated only in favour of
// the newer protocol, which hosts without it do not speak.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace Kavrel::Platform {
namespace {

class DesktopShellNotify;

struct TrayEntry {
  DesktopShellNotify* shell = nullptr;
  HWND hwnd = nullptr;
  UINT id = 0;
  UINT callbackMessage = 0;
  GtkStatusIcon* status = nullptr;
  bool owesTaskbarCreated = false;  // an add failed, or the host went away
  guint32 lastLeftPress = 0;
};

// Whether a tray host owns the screen's XEmbed tray selection.
bool TrayHostPresent() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  const int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  return XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != None;
}

GdkPixbuf* LoadPixbuf(const char* type, std::string_view bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

// An .ico file's largest image. Icons keep their larger images as PNG, which GTK's icon
// reader does not take, so a PNG image is read as what it is.
GdkPixbuf* PixbufFromIcon(const std::string& ico) {
  if (ico.size() < 6) return nullptr;
  auto u32 = [&ico](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(ico[at]) |
                                      static_cast<unsigned char>(ico[at + 1]) << 8 |
                                      static_cast<unsigned char>(ico[at + 2]) << 16 |
                                      static_cast<std::uint32_t>(static_cast<unsigned char>(ico[at + 3])) << 24);
  };
  const unsigned count = static_cast<unsigned char>(ico[4]) | static_cast<unsigned char>(ico[5]) << 8;
  std::string_view best;
  int bestWidth = 0;
  for (unsigned i = 0; i < count && 6 + (i + 1) * 16 <= ico.size(); ++i) {
    const std::size_t entry = 6 + i * 16;
    const int width = static_cast<unsigned char>(ico[entry]) == 0 ? 256 : static_cast<unsigned char>(ico[entry]);
    const std::uint32_t size = u32(entry + 8);
    const std::uint32_t offset = u32(entry + 12);
    if (offset > ico.size() || size > ico.size() - offset || width <= bestWidth) continue;
    best = std::string_view(ico).substr(offset, size);
    bestWidth = width;
  }
  if (best.starts_with("\x89PNG")) return LoadPixbuf("png", best);
  return LoadPixbuf("ico", ico);
}

// A 32-bit bitmap (BGRA, alpha as given) as a pixbuf (RGBA).
GdkPixbuf* PixbufFromBitmap(HBITMAP bitmap) {
  BITMAP info;
  if (!bitmap || !GetObjectW(bitmap, sizeof info, &info) || info.bmBitsPixel != 32) return nullptr;
  const int width = info.bmWidth;
  const int height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  guchar* out = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const auto* in = static_cast<const BYTE*>(info.bmBits);
  for (int y = 0; y < height; ++y) {
    const int row = info.bmHeight < 0 ? y : height - 1 - y;
    for (int x = 0; x < width; ++x) {
      const BYTE* px = in + (static_cast<std::size_t>(row) * width + x) * 4;
      guchar* o = out + y * stride + x * 4;
      o[0] = px[2];
      o[1] = px[1];
      o[2] = px[0];
      o[3] = px[3];
    }
  }
  return pixbuf;
}

struct MenuRun {
  UINT chosen = 0;
  bool closed = false;
};

GtkWidget* BuildMenu(HMENU menu, MenuRun* run);

GtkWidget* BuildItem(HMENU menu, int position, MenuRun* run) {
  const UINT state = GetMenuState(menu, static_cast<UINT>(position), MF_BYPOSITION);
  if (state & MF_SEPARATOR) return gtk_separator_menu_item_new();
  WCHAR text[256];
  GetMenuStringW(menu, static_cast<UINT>(position), text, 256, MF_BYPOSITION);
  GtkWidget* item = gtk_menu_item_new();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  HBITMAP unchecked = nullptr;
  GetMenuItemBitmaps(menu, static_cast<UINT>(position), MF_BYPOSITION, &unchecked, nullptr);
  if (GdkPixbuf* picture = PixbufFromBitmap(unchecked)) {
    gtk_container_add(GTK_CONTAINER(box), gtk_image_new_from_pixbuf(picture));
    g_object_unref(picture);
  }
  // Windows marks a menu's access key with "&"; GTK with "_".
  std::string label = Utf16ToUtf8(WStringView(text));
  for (char& c : label)
    if (c == '&') c = '_';
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new_with_mnemonic(label.c_str()));
  gtk_container_add(GTK_CONTAINER(item), box);
  gtk_widget_set_sensitive(item, (state & (MF_GRAYED | MF_DISABLED)) == 0);
  if (HMENU sub = GetSubMenu(menu, position)) {
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), BuildMenu(sub, run));
  } else {
    const UINT id = GetMenuItemID(menu, position);
    g_object_set_data(G_OBJECT(item), "kavrel-command", GUINT_TO_POINTER(id));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer data) {
                       static_cast<MenuRun*>(data)->chosen =
                           GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(self), "kavrel-command"));
                     }),
                     run);
  }
  return item;
}

GtkWidget* BuildMenu(HMENU menu, MenuRun* run) {
  GtkWidget* gtkMenu = gtk_menu_new();
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) gtk_menu_shell_append(GTK_MENU_SHELL(gtkMenu), BuildItem(menu, i, run));
  gtk_widget_show_all(gtkMenu);
  return gtkMenu;
}

class DesktopShellNotify final : public IShellNotify {
 public:
  ~DesktopShellNotify() override {
    for (auto& [key, entry] : icons_) Drop(*entry);
    if (lastEvent_) gdk_event_free(lastEvent_);
  }

  BOOL NotifyIcon(DWORD message, const NotifyIconRequest& request) override {
    const auto key = std::make_pair(request.hwnd, request.id);
    auto it = icons_.find(key);
    if (message == NIM_DELETE || (message == NIM_MODIFY && it == icons_.end())) {
      if (it == icons_.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE_;
      }
      Drop(*it->second);
      icons_.erase(it);
      return TRUE_;
    }
    if (it == icons_.end()) it = icons_.emplace(key, NewEntry(request)).first;
    Apply(*it->second, request);
    if (message == NIM_ADD && !TrayHostPresent()) {
      it->second->owesTaskbarCreated = true;
      KAVREL_TRACE(shell, "Shell_NotifyIconW: no tray host on this display yet");
      SetLastError(ERROR_TIMEOUT);
      return FALSE_;
    }
    return TRUE_;
  }

  UINT TrackPopupMenu(HMENU menu, UINT, int, int, HWND) override {
    MenuRun run;
    GtkWidget* gtkMenu = BuildMenu(menu, &run);
    g_object_ref_sink(gtkMenu);
    g_signal_connect(gtkMenu, "deactivate",
                     G_CALLBACK(+[](GtkMenuShell*, gpointer data) { static_cast<MenuRun*>(data)->closed = true; }),
                     &run);
    gtk_menu_popup_at_pointer(GTK_MENU(gtkMenu), lastEvent_);
    // Until the menu closes; a menu that could not be shown ends the wait at once.
    while (!run.closed && gtk_widget_get_visible(gtkMenu)) g_main_context_iteration(nullptr, TRUE);
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    gtk_widget_destroy(gtkMenu);
    g_object_unref(gtkMenu);
    return run.chosen;
  }

 private:
  std::unique_ptr<TrayEntry> NewEntry(const NotifyIconRequest& request) {
    auto entry = std::make_unique<TrayEntry>();
    entry->shell = this;
    entry->hwnd = request.hwnd;
    entry->id = request.id;
    entry->status = gtk_status_icon_new();
    g_signal_connect(entry->status, "button-press-event", G_CALLBACK(&DesktopShellNotify::OnPress), entry.get());
    g_signal_connect(entry->status, "button-release-event", G_CALLBACK(&DesktopShellNotify::OnRelease),
                     entry.get());
    g_signal_connect(entry->status, "notify::embedded", G_CALLBACK(&DesktopShellNotify::OnEmbedded), entry.get());
    return entry;
  }

  static void Drop(TrayEntry& entry) {
    g_signal_handlers_disconnect_by_data(entry.status, &entry);
    gtk_status_icon_set_visible(entry.status, FALSE);
    g_object_unref(entry.status);
  }

  static void Apply(TrayEntry& entry, const NotifyIconRequest& request) {
    if (request.flags & NIF_MESSAGE) entry.callbackMessage = request.callbackMessage;
    if (request.flags & NIF_TIP) {
      const std::string tip = Utf16ToUtf8(request.tip);
      gtk_status_icon_set_tooltip_text(entry.status, tip.c_str());
      // The icon's window carries the tip as its title, so tools can find it.
      gtk_status_icon_set_title(entry.status, tip.c_str());
    }
    if (request.flags & NIF_ICON) {
      if (GdkPixbuf* pixbuf = PixbufFromIcon(request.iconFile)) {
        gtk_status_icon_set_from_pixbuf(entry.status, pixbuf);
        g_object_unref(pixbuf);
      } else {
        gtk_status_icon_set_from_icon_name(entry.status, "image-missing");
      }
    }
    gtk_status_icon_set_visible(entry.status, TRUE);
  }

  void Deliver(TrayEntry& entry, GdkEventButton* event, UINT mouseMessage) {
    SetCursorPosFromHost(static_cast<int>(event->x_root), static_cast<int>(event->y_root));
    if (lastEvent_) gdk_event_free(lastEvent_);
    lastEvent_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
    if (entry.callbackMessage) PostMessageW(entry.hwnd, entry.callbackMessage, entry.id, mouseMessage);
  }

  static gboolean OnPress(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto& entry = *static_cast<TrayEntry*>(data);
    if (event->button == 1) {
      if (event->type == GDK_2BUTTON_PRESS) {
        entry.shell->Deliver(entry, event, WM_LBUTTONDBLCLK);
      } else if (event->type == GDK_BUTTON_PRESS) {
        // The second press of a double click comes as a press and then the double
        // click; Windows gives only the double click.
        gint doubleClickTime = 400;
        g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &doubleClickTime, nullptr);
        const bool second = entry.lastLeftPress && event->time - entry.lastLeftPress <= guint32(doubleClickTime);
        entry.lastLeftPress = second ? 0 : event->time;
        if (!second) entry.shell->Deliver(entry, event, WM_LBUTTONDOWN);
      }
    } else if (event->button == 3 && event->type == GDK_BUTTON_PRESS) {
      entry.shell->Deliver(entry, event, WM_RBUTTONDOWN);
    }
    return TRUE;
  }

  static gboolean OnRelease(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto& entry = *static_cast<TrayEntry*>(data);
    if (event->button == 1) entry.shell->Deliver(entry, event, WM_LBUTTONUP);
    if (event->button == 3) entry.shell->Deliver(entry, event, WM_RBUTTONUP);
    return TRUE;
  }

  static void OnEmbedded(GtkStatusIcon* status, GParamSpec*, gpointer data) {
    auto& entry = *static_cast<TrayEntry*>(data);
    if (!gtk_status_icon_is_embedded(status)) {
      // The host went away; its successor is announced as a new taskbar.
      entry.owesTaskbarCreated = true;
      return;
    }
    if (!entry.owesTaskbarCreated) return;
    entry.owesTaskbarCreated = false;
    KAVREL_TRACE(shell, "tray host present: TaskbarCreated");
    PostTaskbarCreated(entry.hwnd);
  }

  std::map<std::pair<HWND, UINT>, std::unique_ptr<TrayEntry>> icons_;
  GdkEvent* lastEvent_ = nullptr;
};

}  // namespace

std::shared_ptr<IShellNotify> MakeDesktopShellNotify() { return std::make_shared<DesktopShellNotify>(); }

}  // namespace Kavrel::Platform
