// Menus as data: built in code or loaded from a menu resource (Windows' menu template).
// Showing a menu on screen is the job of the toolkit code that needs it.
#pragma once

#include "platform/resources/Resources.h"
#include "platform/user/Gdi.h"
#include "platform/user/Messages.h"

namespace Kavrel::Platform {

// AppendMenuW / GetMenuStringW / GetMenuState flags.
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT MF_END = 0x0080;  // last item of a level in a menu template

// TrackPopupMenu flags (for the toolkit code that shows menus).
constexpr UINT TPM_LEFTBUTTON = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_RETURNCMD = 0x0100;

HMENU CreateMenu();
HMENU CreatePopupMenu();
// Destroys the menu and its submenus; FALSE with ERROR_INVALID_MENU_HANDLE.
BOOL DestroyMenu(HMENU menu);
// idNewItem is the command id, or the submenu's HMENU with MF_POPUP (the menu then owns it).
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idNewItem, const WCHAR* text);

// Menu resource `name` (RT_MENU) of the module; null with the resource errors or
// ERROR_INVALID_PARAMETER (a damaged template).
HMENU LoadMenuW(HINSTANCE instance, const WCHAR* name);

// -1 for an invalid menu.
int GetMenuItemCount(HMENU menu);
// The command id at a position, as Windows: 0 for a separator, 0xFFFFFFFF for a submenu
// or an invalid position.
UINT GetMenuItemID(HMENU menu, int position);
HMENU GetSubMenu(HMENU menu, int position);
// Text of an item (MF_BYCOMMAND searches submenus too); returns its length, copying at
// most maxCount-1 characters and a terminator; a null buffer asks for the length.
int GetMenuStringW(HMENU menu, UINT item, WCHAR* buffer, int maxCount, UINT flags);
// MF_* flags of the item, 0xFFFFFFFF when it does not exist.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);

// The pictures an item shows beside its text when not checked and when checked; the
// caller keeps them alive while the menu is shown. FALSE with ERROR_MENU_ITEM_NOT_FOUND.
BOOL SetMenuItemBitmaps(HMENU menu, UINT position, UINT flags, HBITMAP unchecked, HBITMAP checked);
// The same pictures read back (GetMenuItemInfoW's hbmpUnchecked and hbmpChecked), for
// the toolkit code that shows the menu.
BOOL GetMenuItemBitmaps(HMENU menu, UINT position, UINT flags, HBITMAP* unchecked, HBITMAP* checked);

}  // namespace Kavrel::Platform
