// The file name a downloaded installer package is stored under in the download folder.
#pragma once

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Assistant {

// What follows the last "/" of the download address (the whole address when it has
// none), the query ("?...") and fragment ("#...") taken away first. A name that cannot be a plain
// file name is made into one, so that the package never lands outside the download
// folder: characters Windows forbids in names (\ : * ? " < > | and control
// characters) become "_", trailing dots and blanks go, and a device name (CON, NUL,
// COM1 ...) gets a leading "_". A part left empty or made of dots, or longer than 128
// units, is replaced by "package-" and the first 16 hexadecimal digits of the
// address's MD5, keeping an extension of up to 8 units, so that different addresses
// keep different packages.
Platform::WString PackageFileName(Platform::WStringView url);

}  // namespace Kavrel::Assistant
