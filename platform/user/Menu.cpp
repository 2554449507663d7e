/*
 * Keeps menus as item vectors in a handle table, guarded by one recursive lock so that public
 * calls can nest: DestroyMenu recursing into submenus, LoadMenuW building through AppendMenuW,
 * GetMenuState counting a submenu's items. A menu template is parsed into MenuItemData trees and
 * rebuilt depth-first, each popup's submenu made before the item that holds it. Items are found
 * either by position in one menu or by command id, searching submenus depth-first. Destroying a
 * menu destroys the submenus its items point at, while bitmaps set on items are only stored.
 */
#include "platform/user/Menu.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel/HandleTable.h"
#include "platform/resources/ResourceTable.h"

namespace Kavrel::Platform {
namespace {

struct MenuItem {
  UINT flags = 0;
  UINT id = 0;
  WString text;
  HMENU submenu = nullptr;
  HBITMAP unchecked = nullptr;
  HBITMAP checked = nullptr;
};

struct MenuObject {
  bool popup = false;
  std::vector<MenuItem> items;
};

// The lock guards the menus' items; menus enter and leave the table under it too, so
// a menu found while holding it stays in the table until the lock is let go.
std::recursive_mutex g_lock;
HandleTable<MenuObject> g_menus(0x00030000);

// Callers hold g_lock; the raw pointer is good only while the menu stays in the table, which the
// lock ensures.
MenuObject* Find(HMENU menu) { return g_menus.Lookup(menu).get(); }

HMENU NewMenu(bool popup) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  auto m = std::make_shared<MenuObject>();
  m->popup = popup;
  return g_menus.Add<HMENU>(std::move(m));
}

// Called under g_lock. MF_END only marks the end of a level in the template and is stripped; a
// popup's children are built first so that its handle can be passed as idNewItem.
HMENU FromData(const std::vector<MenuItemData>& items, bool popup) {
  HMENU menu = NewMenu(popup);
  for (const auto& d : items) {
    if (d.flags & MF_POPUP) {
      HMENU sub = FromData(d.children, true);
      AppendMenuW(menu, (d.flags & ~MF_END) | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), d.text.c_str());
    } else {
      AppendMenuW(menu, d.flags & ~MF_END, d.id, (d.flags & MF_SEPARATOR) ? nullptr : d.text.c_str());
    }
  }
  return menu;
}

// The item addressed by position or by command (searching submenus), or null.
MenuItem* Locate(HMENU menu, UINT item, UINT flags) {
  MenuObject* m = Find(menu);
  if (!m) return nullptr;
  // By position only this menu is looked at, and a position past the end gives null.
  if (flags & MF_BYPOSITION) return item < m->items.size() ? &m->items[item] : nullptr;
  for (auto& i : m->items) {
    // Popup items and separators never match a command id; submenus are searched in item order and
    // the first match wins, so id 5 inside a first popup is found before a later top-level item
    // with id 5.
    if (!i.submenu && !(i.flags & MF_SEPARATOR) && i.id == item) return &i;
    if (i.submenu)
      if (MenuItem* found = Locate(i.submenu, item, flags)) return found;
  }
  return nullptr;
}

}  // namespace

HMENU CreateMenu() { return NewMenu(false); }
HMENU CreatePopupMenu() { return NewMenu(true); }

BOOL DestroyMenu(HMENU menu) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  MenuObject* m = Find(menu);
  if (!m) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE_;
  }
  // Submenu handles are collected first, because m is not touched once the menu has left the
  // table; a submenu already destroyed simply fails its own look-up in the recursive call.
  std::vector<HMENU> subs;
  for (auto& i : m->items)
    if (i.submenu) subs.push_back(i.submenu);
  g_menus.Remove(menu);
  for (HMENU s : subs) DestroyMenu(s);
  return TRUE_;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idNewItem, const WCHAR* text) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  MenuObject* m = Find(menu);
  if (!m) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE_;
  }
  MenuItem item;
  // MF_BYPOSITION only addresses an item, so it is not kept as item state.
  item.flags = flags & ~MF_BYPOSITION;
  if (flags & MF_POPUP) {
    item.submenu = reinterpret_cast<HMENU>(idNewItem);
    // An invalid submenu handle fails the call before the item is added.
    if (!Find(item.submenu)) {
      SetLastError(ERROR_INVALID_MENU_HANDLE);
      return FALSE_;
    }
    // Marks popup items so GetMenuItemID and command searches never take them for commands.
    item.id = 0xFFFFFFFFu;
  } else {
    item.id = static_cast<UINT>(idNewItem);
  }
  if (text && !(flags & MF_SEPARATOR)) item.text = text;
  m->items.push_back(std::move(item));
  return TRUE_;
}

HMENU LoadMenuW(HINSTANCE instance, const WCHAR* name) {
  HRSRC res = FindResourceW(instance, name, RT_MENU);
  if (!res) return nullptr;
  const auto* data = static_cast<const char*>(LockResource(LoadResource(instance, res)));
  std::vector<MenuItemData> items;
  // The template is parsed without the lock; only building the menus takes it.
  if (!ParseMenuTemplate(std::string_view(data, SizeofResource(instance, res)), &items)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> g(g_lock);
  return FromData(items, false);
}

int GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  MenuObject* m = Find(menu);
  if (!m) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return -1;
  }
  return static_cast<int>(m->items.size());
}

UINT GetMenuItemID(HMENU menu, int position) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  MenuItem* i = position < 0 ? nullptr : Locate(menu, static_cast<UINT>(position), MF_BYPOSITION);
  if (!i || i->submenu) return 0xFFFFFFFFu;
  return (i->flags & MF_SEPARATOR) ? 0 : i->id;
}

HMENU GetSubMenu(HMENU menu, int position) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  MenuItem* i = position < 0 ? nullptr : Locate(menu, static_cast<UINT>(position), MF_BYPOSITION);
  return i ? i->submenu : nullptr;
}

int GetMenuStringW(HMENU menu, UINT item, WCHAR* buffer, int maxCount, UINT flags) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  MenuItem* i = Locate(menu, item, flags);
  if (!i) {
    if (buffer && maxCount > 0) buffer[0] = 0;
    return 0;
  }
  // A null buffer or a non-positive maxCount returns the full length without copying.
  if (!buffer || maxCount <= 0) return static_cast<int>(i->text.size());
  // Room is kept for the terminator: "Open" with maxCount 3 copies "Op" and returns 2.
  const size_t n = std::min(i->text.size(), static_cast<size_t>(maxCount - 1));
  std::copy_n(i->text.data(), n, buffer);
  buffer[n] = 0;
  return static_cast<int>(n);
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  MenuItem* i = Locate(menu, item, flags);
  if (!i) return 0xFFFFFFFFu;
  // Only these four state bits are passed on; other item flags stay internal.
  UINT state = i->flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR);
  if (i->submenu) {
    // As Windows: the item count in the high byte, the flags in the low byte.
    state |= MF_POPUP | (static_cast<UINT>(GetMenuItemCount(i->submenu)) << 8);
  }
  return state;
}

constexpr DWORD kErrorMenuItemNotFound = 1456;  // ERROR_MENU_ITEM_NOT_FOUND

BOOL SetMenuItemBitmaps(HMENU menu, UINT position, UINT flags, HBITMAP unchecked, HBITMAP checked) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  MenuItem* i = Locate(menu, position, flags);
  if (!i) {
    // Tells a bad menu handle apart from a menu without that item.
    SetLastError(Find(menu) ? kErrorMenuItemNotFound : ERROR_INVALID_MENU_HANDLE);
    return FALSE_;
  }
  i->unchecked = unchecked;
  i->checked = checked;
  return TRUE_;
}

BOOL GetMenuItemBitmaps(HMENU menu, UINT position, UINT flags, HBITMAP* unchecked, HBITMAP* checked) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  MenuItem* i = Locate(menu, position, flags);
  if (!i) {
    SetLastError(Find(menu) ? kErrorMenuItemNotFound : ERROR_INVALID_MENU_HANDLE);
    return FALSE_;
  }
  if (unchecked) *unchecked = i->unchecked;
  if (checked) *checked = i->checked;
  return TRUE_;
}

}  // namespace Kavrel::Platform
