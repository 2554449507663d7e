/*
 * Shows a tray icon as a StatusNotifierItem through the ayatana AppIndicator library, and checks
 * whether a host that can show such items is registered on the session bus. The constructor puts
 * the item on the bus with a placeholder icon and an empty menu, and forwards host connection
 * changes to `events_.hostChanged`. Each picture given later is written as a numbered PNG into
 * `folder_` and named to the indicator, because the indicator takes icon names rather than
 * pixbufs. Only the newest picture file is kept; the destructor deletes it.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "platform/shellnotify/desktop/TrayIconView.h"

namespace Kavrel::Platform {
namespace {

class StatusNotifierIcon final : public TrayIconView {
 public:
  StatusNotifierIcon(const std::string& id, std::string folder, TrayIconEvents events)
      : id_(id), folder_(std::move(folder)), events_(std::move(events)) {
    // "image-missing" is the icon until SetPicture gives a real one.
    indicator_ = app_indicator_new(id.c_str(), "image-missing", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    // Icon names given in SetPicture resolve to the PNG files written into this folder.
    app_indicator_set_icon_theme_path(indicator_, folder_.c_str());
    g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(&StatusNotifierIcon::OnConnection), this);
    // The item goes on the bus once it has a menu; the real one follows.
    SetMenu(gtk_menu_new());
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }
  ~StatusNotifierIcon() override {
    // Disconnecting first keeps the connection callback from reaching an object that is being
    // destroyed.
    g_signal_handlers_disconnect_by_data(indicator_, this);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
    // `menu_` holds the reference that SetMenu sank.
    if (menu_) g_object_unref(menu_);
    if (!picture_.empty()) unlink(picture_.c_str());
  }

  void SetTip(const std::string& tip) override {
    // Kept because SetPicture passes it as the icon's description.
    tip_ = tip;
    app_indicator_set_title(indicator_, tip.c_str());
  }
  void SetPicture(GdkPixbuf* picture) override {
    if (!picture) {
      app_indicator_set_icon_full(indicator_, "image-missing", tip_.c_str());
      return;
    }
    // A new name for every picture, so hosts that cache by name load it again.
    const std::string name = id_ + "-" + std::to_string(++pictures_);
    // For example, id "app" and its third picture give the name "app-3" and the file
    // "<folder>/app-3.png".
    const std::string file = folder_ + "/" + name + ".png";
    // If saving fails, the indicator keeps its current icon and file.
    if (!gdk_pixbuf_save(picture, file.c_str(), "png", nullptr, nullptr)) return;
    app_indicator_set_icon_full(indicator_, name.c_str(), tip_.c_str());
    // The old file is removed only after the indicator has switched to the new name.
    if (!picture_.empty()) unlink(picture_.c_str());
    picture_ = file;
  }
  bool HostShowsMenu() const override { return true; }
  void SetMenu(GtkWidget* menu) override {
    // Sinking makes the view own the floating menu; the previous menu is released only after the
    // indicator holds the new one.
    g_object_ref_sink(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    if (menu_) g_object_unref(menu_);
    menu_ = menu;
  }

 private:
  static void OnConnection(AppIndicator*, gboolean connected, gpointer data) {
    static_cast<StatusNotifierIcon*>(data)->events_.hostChanged(connected);
  }

  std::string id_;
  std::string folder_;
  TrayIconEvents events_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::string tip_;
  std::string picture_;
  // Numbers the pictures, so each file gets a name not used before in this item.
  unsigned pictures_ = 0;
};

// A session bus we may use without starting one: its address is known, or it is the
// user's bus in the runtime folder.
bool SessionBusKnown() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // An empty variable counts as unset.
  if (address && *address) return true;
  const std::string bus = std::string(g_get_user_runtime_dir()) + "/bus";
  // Only a file named "bus" in the user's runtime folder is checked; nothing connects to it here.
  return access(bus.c_str(), F_OK) == 0;
}

}  // namespace

bool StatusNotifierHostPresent() {
  if (!SessionBusKnown()) return false;
  // Reached only for a known bus, so this connection is made to an existing bus.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  // NO_AUTO_START keeps the bus from activating a watcher; the 1000 ms timeout bounds the wait.
  // With no watcher, an error or a timeout, the reply is null.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // Present only when the property is a boolean and true; any other type counts as absent.
  const bool present = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  return present;
}

std::unique_ptr<TrayIconView> MakeStatusNotifierIcon(const std::string& id, const std::string& pictureFolder,
                                                     TrayIconEvents events) {
  return std::make_unique<StatusNotifierIcon>(id, pictureFolder, std::move(events));
}

}  // namespace Kavrel::Platform
