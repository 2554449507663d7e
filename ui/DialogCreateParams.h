// The record a creator fills to make the HTML dialog (CreateBSDialog). It is read once;
// a record whose size field is not sizeof(DialogCreateParams) is refused.
#pragma once

#include <cstdint>

#include "common/Variant.h"
#include "platform/resources/Resources.h"
#include "ui/IBSDialog.h"

namespace Kavrel::UI {

using Platform::BYTE;
using Platform::DWORD;
using Platform::HICON;
using Platform::HMENU;
using Platform::HMODULE;
using Platform::LONG;
using Platform::LPARAM;
using Platform::WCHAR;
using Platform::WPARAM;

// The command handler: runs the script command `name` with a1..a4 (read, never changed)
// and returns a fresh value the caller owns.
using CommandHandler = VARIANT (*)(IBSDialog* host, const VARIANT* name, const VARIANT* a1, const VARIANT* a2,
                                   const VARIANT* a3, const VARIANT* a4);
// Told about some of the dialog's window messages (WM_CLOSE after the window is gone,
// WM_COMMAND, WM_COPYDATA, and the registered "AssistantNotify" as 0x8001).
using MessageHandler = int (*)(IBSDialog* host, UINT message, WPARAM wParam, LPARAM lParam);
// Gives the popup menu of the element "ui_menu"; takes precedence over `menu`.
using MenuProvider = HMENU (*)(IBSDialog* host);

struct DialogCreateParams {
  std::uint32_t size = sizeof(DialogCreateParams);
  HWND parent = nullptr;           // owner window, or none
  const WCHAR* title = nullptr;    // window text, or none
  std::uint8_t systemCaption = 1;  // non-zero: a standard caption
  std::int32_t fitToPage = 1;      // 1: fixed frame, window sized to the page
  std::int32_t width = 0;          // initial size; when positive, bound of the fit
  std::int32_t height = 0;
  HMODULE resourceModule = nullptr;  // where the page and its files come from
  HICON icon = nullptr;
  HMENU menu = nullptr;
  MenuProvider menuProvider = nullptr;
  std::uint32_t htmlResourceId = 0;         // the page as RT_HTML number,
  const WCHAR* htmlResourceName = nullptr;  // else as named RT_HTML resource,
  const WCHAR* url = nullptr;               // else as URL
  CommandHandler commandHandler = nullptr;
  MessageHandler messageHandler = nullptr;
};

// Creates the dialog on the calling thread, which becomes its window thread. Null when
// the record's size is wrong or the dialog cannot start (its bridge cannot listen).
IBSDialog* CreateBSDialog(const DialogCreateParams* params);
// Destroys the window and the dialog (window thread only).
void DestroyBSDialog(IBSDialog* dialog);

}  // namespace Kavrel::UI
