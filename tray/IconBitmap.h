// An icon as a 32-bit top-down bitmap for a menu item: the icon's image of the size
// asked for (else the nearest larger, else the largest) decoded from its .ico form.
// Images stored as 32-bit (with alpha) or 24-bit and 1-bit mask bitmaps are read; an
// icon whose image is stored otherwise (PNG) gives no bitmap.
#pragma once

#include <string_view>

#include "platform/resources/Resources.h"
#include "platform/user/Gdi.h"

namespace Kavrel {

// Null on any failure; the caller deletes the bitmap (DeleteObject).
Platform::HBITMAP IconToBitmap(Platform::HICON icon, int size);
// The same from the bytes of an .ico file.
Platform::HBITMAP IconFileToBitmap(std::string_view ico, int size);

}  // namespace Kavrel
