// What the page may do in the dialog's browser: which keys reach it, which navigations
// happen, where a drag on the title bar starts.
#pragma once

#include <string>
#include <string_view>

#include "platform/user/Messages.h"

namespace Kavrel::UI {

// Browser shortcuts the page never sees (on key-down): Esc, F1 and F5 always;
// Alt+Left and Alt+Right; Ctrl+D, L, N, O, P and S.
bool IsBlockedBrowserKey(Platform::UINT virtualKey, bool ctrl, bool alt);

// The URL of a document as the dialog remembers it: cut at the first "#"; a plain file
// path becomes a file URL.
std::string NormalizePageUrl(std::string_view url);

// Whether navigating to `target` would only show `current` again (the page itself, or
// a fragment of it); such navigations are cancelled. A trailing slash does not count.
bool IsSamePageUrl(std::string_view target, std::string_view current);

// A mouse-down on the title bar moves the window unless the element under the mouse
// has an id of its own (a button in the title bar).
bool StartsWindowMove(std::string_view targetId);

}  // namespace Kavrel::UI
