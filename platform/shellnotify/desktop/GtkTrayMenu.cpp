/*
 * Turns Windows icons, bitmaps and menus into GTK objects for the tray. PixbufFromIcon picks the
 * widest image in an ICO directory and decodes it as PNG when it is one, else decodes the whole
 * file as ICO. PixbufFromBitmap converts a 32-bit DIB to an RGBA pixbuf. BuildGtkMenu walks an
 * HMENU recursively. Every command item carries its id and a shared chooser, and activating the
 * item calls that chooser.
 */
#include "platform/shellnotify/desktop/GtkTrayMenu.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/kernel/Text.h"

namespace Kavrel::Platform {
namespace {

// Returns a new reference, or null when the type is unknown or the bytes do not decode. The loader
// is closed on both paths.
GdkPixbuf* LoadPixbuf(const char* type, std::string_view bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf, so an extra reference keeps it alive after the loader is
    // released.
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

// Icons keep their larger images as PNG, which GTK's icon reader does not take, so a
// PNG image is read as what it is.
GdkPixbuf* PixbufFromIcon(const std::string& ico) {
  // Less than the 6-byte ICO header: no image.
  if (ico.size() < 6) return nullptr;
  auto u32 = [&ico](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(ico[at]) |
                                      static_cast<unsigned char>(ico[at + 1]) << 8 |
                                      static_cast<unsigned char>(ico[at + 2]) << 16 |
                                      static_cast<std::uint32_t>(static_cast<unsigned char>(ico[at + 3])) << 24);
  };
  // The image count is the little-endian 16-bit field at bytes 4 and 5 of the header.
  const unsigned count = static_cast<unsigned char>(ico[4]) | static_cast<unsigned char>(ico[5]) << 8;
  std::string_view best;
  int bestWidth = 0;
  // The loop stops at the count, or earlier when the next 16-byte directory entry would run past
  // the end of the data.
  for (unsigned i = 0; i < count && 6 + (i + 1) * 16 <= ico.size(); ++i) {
    const std::size_t entry = 6 + i * 16;
    // A width byte of 0 stands for 256.
    const int width = static_cast<unsigned char>(ico[entry]) == 0 ? 256 : static_cast<unsigned char>(ico[entry]);
    const std::uint32_t size = u32(entry + 8);
    const std::uint32_t offset = u32(entry + 12);
    // An entry whose data lies outside the file is skipped. Only a strictly wider entry wins, so
    // entries of widths 32 and 0 choose the 256-wide one.
    if (offset > ico.size() || size > ico.size() - offset || width <= bestWidth) continue;
    best = std::string_view(ico).substr(offset, size);
    bestWidth = width;
  }
  // The PNG signature decides the decoder. Without a PNG, including when no entry was valid, the
  // whole file goes to the ICO loader.
  if (best.starts_with("\x89PNG")) return LoadPixbuf("png", best);
  return LoadPixbuf("ico", ico);
}

GdkPixbuf* PixbufFromBitmap(HBITMAP bitmap) {
  BITMAP info;
  // Only 32 bits per pixel are converted; any other depth gives null.
  if (!bitmap || !GetObjectW(bitmap, sizeof info, &info) || info.bmBitsPixel != 32) return nullptr;
  const int width = info.bmWidth;
  // A negative bmHeight marks rows stored top-down.
  const int height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  guchar* out = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const auto* in = static_cast<const BYTE*>(info.bmBits);
  for (int y = 0; y < height; ++y) {
    // Bottom-up rows are read in reverse: with height 16, output row 0 comes from stored row 15.
    const int row = info.bmHeight < 0 ? y : height - 1 - y;
    for (int x = 0; x < width; ++x) {
      // At 32 bits per pixel a row is exactly width * 4 bytes, so rows are indexed without
      // padding.
      const BYTE* px = in + (static_cast<std::size_t>(row) * width + x) * 4;
      guchar* o = out + y * stride + x * 4;
      // The source bytes are blue, green, red, alpha, and they are reordered to red, green, blue,
      // alpha.
      o[0] = px[2];
      o[1] = px[1];
      o[2] = px[0];
      o[3] = px[3];
    }
  }
  return pixbuf;
}

namespace {

using Chooser = std::function<void(UINT)>;

// Declared ahead so that BuildItem can recurse into submenus.
GtkWidget* BuildMenu(HMENU menu, const std::shared_ptr<Chooser>& choose);

GtkWidget* BuildItem(HMENU menu, int position, const std::shared_ptr<Chooser>& choose) {
  const UINT state = GetMenuState(menu, static_cast<UINT>(position), MF_BYPOSITION);
  // A separator carries no text and no command.
  if (state & MF_SEPARATOR) return gtk_separator_menu_item_new();
  WCHAR text[256];
  GetMenuStringW(menu, static_cast<UINT>(position), text, 256, MF_BYPOSITION);
  GtkWidget* item = gtk_menu_item_new();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  HBITMAP unchecked = nullptr;
  // Only the unchecked-state bitmap is shown as the item's image.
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
  // Grayed or disabled items cannot be chosen.
  gtk_widget_set_sensitive(item, (state & (MF_GRAYED | MF_DISABLED)) == 0);
  // An item with a submenu gets no command of its own; the submenu's items share the same chooser.
  if (HMENU sub = GetSubMenu(menu, position)) {
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), BuildMenu(sub, choose));
    return item;
  }
  g_object_set_data(G_OBJECT(item), "kavrel-command", GUINT_TO_POINTER(GetMenuItemID(menu, position)));
  // Each item keeps the chooser alive for as long as it exists.
  g_object_set_data_full(G_OBJECT(item), "kavrel-chooser", new std::shared_ptr<Chooser>(choose),
                         +[](gpointer p) { delete static_cast<std::shared_ptr<Chooser>*>(p); });
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer) {
                     const UINT id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(self), "kavrel-command"));
                     auto* chooser = static_cast<std::shared_ptr<Chooser>*>(g_object_get_data(G_OBJECT(self), "kavrel-chooser"));
                     // The chooser runs only when the data is present, the shared_ptr is set and
                     // the function is not empty.
                     if (chooser && *chooser && **chooser) (**chooser)(id);
                   }),
                   nullptr);
  return item;
}

GtkWidget* BuildMenu(HMENU menu, const std::shared_ptr<Chooser>& choose) {
  GtkWidget* gtkMenu = gtk_menu_new();
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) gtk_menu_shell_append(GTK_MENU_SHELL(gtkMenu), BuildItem(menu, i, choose));
  // Shows every item, so the menu is complete when it pops up.
  gtk_widget_show_all(gtkMenu);
  return gtkMenu;
}

}  // namespace

// The callback is wrapped in one shared_ptr, so it lives as long as the last item that holds it.
GtkWidget* BuildGtkMenu(HMENU menu, std::function<void(UINT)> onChoose) {
  return BuildMenu(menu, std::make_shared<Chooser>(std::move(onChoose)));
}

}  // namespace Kavrel::Platform
