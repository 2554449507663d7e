// The single entry of every script command: the page's callc, asyncallc and asyncalld
// and the window-chrome notifications all end here.
#pragma once

#include "common/Variant.h"
#include "ui/IBSDialog.h"

namespace Kavrel {

// Looks the name up (a command name or a code), runs the command on the calling thread
// and returns its result, a fresh value the caller owns. The arguments are read, never
// changed; null pointers count as VT_EMPTY. Unknown names and codes and code 21 give
// VT_EMPTY; nothing is thrown.
VARIANT DispatchCommand(UI::IBSDialog* host, const VARIANT* name, const VARIANT* a1, const VARIANT* a2,
                        const VARIANT* a3, const VARIANT* a4);

}  // namespace Kavrel
