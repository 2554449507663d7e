// The VERSION kind of the resource manifest: a text of `<key> <value>` lines (UTF-8;
// blank lines and lines starting with `#` skipped) compiled into a VS_VERSIONINFO
// resource. "FileVersion" and "ProductVersion" (a.b.c.d) also fill the fixed part; every
// line becomes a string of the StringFileInfo table of `language` (code page 1200).
#pragma once

#include <string>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Tools {

// False with *error set for a line without a value or a version that is not a.b.c.d.
bool BuildVersionInfo(const std::string& source, Platform::WORD language, std::string* out,
                      std::string* error);

}  // namespace Kavrel::Tools
