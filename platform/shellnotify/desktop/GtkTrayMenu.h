// GTK pictures and menus made from the emulated platform's icons, bitmaps and menus.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "platform/user/Gdi.h"
#include "platform/user/Menu.h"

namespace Kavrel::Platform {

// An .ico file's largest image (PNG images read as PNG); null when unreadable. The
// caller owns the reference.
GdkPixbuf* PixbufFromIcon(const std::string& ico);
// A 32-bit bitmap (BGRA) as a pixbuf; null when it is not one.
GdkPixbuf* PixbufFromBitmap(HBITMAP bitmap);

// A GtkMenu with the menu's items (texts, separators, submenus, disabled items, the
// items' pictures); choosing an item calls onChoose with its command id. The menu is a
// floating reference.
GtkWidget* BuildGtkMenu(HMENU menu, std::function<void(UINT)> onChoose);

}  // namespace Kavrel::Platform
