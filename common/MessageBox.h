// The program's two modal messages, both titled with the product display name (string
// 102 of the program's resources unless another id is given): a notice with an icon by
// kind, and a yes/no question with two command-link buttons. They go through the modal
// service (platform/user/Modal.h): GTK on the desktop, `modal:` lines when headless.
#pragma once

#include "platform/resources/Resources.h"
#include "platform/user/Messages.h"

namespace Kavrel {

// The string id of the product display name.
constexpr Platform::UINT kProductNameStringId = 102;

// Icon by kind: 1 information, 2 warning, 3 none, 4 shield, 5 error, other none.
// text and instruction are strings or string-table ids (MAKEINTRESOURCEW); title is a
// string-table id. A null owner means the application's main window. Returns the button
// chosen (IDOK; IDCANCEL when the dialog was closed).
int ShowMessageBox(const Platform::WCHAR* text, const Platform::WCHAR* instruction,
                   Platform::UINT titleId = kProductNameStringId, int kind = 0, Platform::HWND owner = nullptr);

// All texts are string-table ids. Returns IDYES (6) or IDNO (7); closing the dialog
// counts as no.
int AskYesNo(Platform::UINT textId, Platform::UINT instructionId, Platform::UINT titleId,
             Platform::UINT yesTextId, Platform::UINT noTextId, Platform::HWND owner = nullptr);

}  // namespace Kavrel
