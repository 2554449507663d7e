#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <string>
#include <utility>

#include "platform/shellnotify/desktop/TrayIconView.h"

// GtkStatusIcon is GTK 3's client of the XEmbed tray; it is deprecated only in favour of
// the newer protocol, which hosts without it do not speak.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace Kavrel::Platform {
namespace {

class XEmbedTrayIcon final : public TrayIconView {
 public:
  explicit XEmbedTrayIcon(TrayIconEvents events) : events_(std::move(events)), status_(gtk_status_icon_new()) {
    g_signal_connect(status_, "button-press-event", G_CALLBACK(&XEmbedTrayIcon::OnPress), this);
    g_signal_connect(status_, "button-release-event", G_CALLBACK(&XEmbedTrayIcon::OnRelease), this);
    g_signal_connect(status_, "notify::embedded", G_CALLBACK(&XEmbedTrayIcon::OnEmbedded), this);
    gtk_status_icon_set_visible(status_, TRUE);
  }
  ~XEmbedTrayIcon() override {
    g_signal_handlers_disconnect_by_data(status_, this);
    gtk_status_icon_set_visible(status_, FALSE);
    g_object_unref(status_);
  }

  void SetTip(const std::string& tip) override {
    gtk_status_icon_set_tooltip_text(status_, tip.c_str());
    // The icon's window carries the tip as its title, so tools can find it.
    gtk_status_icon_set_title(status_, tip.c_str());
  }
  void SetPicture(GdkPixbuf* picture) override {
    if (picture)
      gtk_status_icon_set_from_pixbuf(status_, picture);
    else
      gtk_status_icon_set_from_icon_name(status_, "image-missing");
  }
  bool HostShowsMenu() const override { return false; }
  // Menus are shown on click (TrackPopupMenu), never kept.
  void SetMenu(GtkWidget* menu) override {
    g_object_ref_sink(menu);
    g_object_unref(menu);
  }

 private:
  static gboolean OnPress(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<XEmbedTrayIcon*>(data);
    if (event->button == 1) {
      if (event->type == GDK_2BUTTON_PRESS) {
        self->events_.click(WM_LBUTTONDBLCLK, event);
      } else if (event->type == GDK_BUTTON_PRESS) {
        // The second press of a double click comes as a press and then the double
        // click; Windows gives only the double click.
        gint doubleClickTime = 400;
        g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &doubleClickTime, nullptr);
        const bool second = self->lastPress_ && event->time - self->lastPress_ <= guint32(doubleClickTime);
        self->lastPress_ = second ? 0 : event->time;
        if (!second) self->events_.click(WM_LBUTTONDOWN, event);
      }
    } else if (event->button == 3 && event->type == GDK_BUTTON_PRESS) {
      self->events_.click(WM_RBUTTONDOWN, event);
    }
    return TRUE;
  }
  static gboolean OnRelease(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<XEmbedTrayIcon*>(data);
    if (event->button == 1) self->events_.click(WM_LBUTTONUP, event);
    if (event->button == 3) self->events_.click(WM_RBUTTONUP, event);
    return TRUE;
  }
  static void OnEmbedded(GtkStatusIcon* status, GParamSpec*, gpointer data) {
    static_cast<XEmbedTrayIcon*>(data)->events_.hostChanged(gtk_status_icon_is_embedded(status));
  }

  TrayIconEvents events_;
  GtkStatusIcon* status_;
  guint32 lastPress_ = 0;
};

}  // namespace

bool XEmbedHostPresent() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  const int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  return XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != None;
}

std::unique_ptr<TrayIconView> MakeXEmbedIcon(TrayIconEvents events) {
  return std::make_unique<XEmbedTrayIcon>(std::move(events));
}

}  // namespace Kavrel::Platform
