// One icon on the desktop as a tray protocol shows it: the XEmbed system tray (a GTK
// status icon, which reports clicks) or a StatusNotifierItem (whose host shows the
// item's menu itself and reports only the choice).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/user/Messages.h"

namespace Kavrel::Platform {

struct TrayIconEvents {
  // A click as Windows names it (WM_LBUTTONDOWN, ...), with the event that made it.
  std::function<void(UINT mouseMessage, const GdkEventButton* event)> click;
  // A host took the icon in (true) or went away (false).
  std::function<void(bool shown)> hostChanged;
};

class TrayIconView {
 public:
  virtual ~TrayIconView() = default;
  virtual void SetTip(const std::string& tip) = 0;
  // Null: a stand-in picture.
  virtual void SetPicture(GdkPixbuf* picture) = 0;
  // Whether the host shows the menu itself, so it must be given in advance.
  virtual bool HostShowsMenu() const = 0;
  // The menu a host shows itself (the view takes the floating reference).
  virtual void SetMenu(GtkWidget* menu) = 0;
};

// Whether a host owns the screen's XEmbed tray selection.
bool XEmbedHostPresent();
std::unique_ptr<TrayIconView> MakeXEmbedIcon(TrayIconEvents events);

// Whether a StatusNotifierItem host is registered on the session bus (never starts a bus).
bool StatusNotifierHostPresent();
// `id` names the item on the bus; pictures are written as files into `pictureFolder`.
std::unique_ptr<TrayIconView> MakeStatusNotifierIcon(const std::string& id, const std::string& pictureFolder,
                                                     TrayIconEvents events);

}  // namespace Kavrel::Platform
