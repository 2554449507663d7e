// Turns a resource manifest into a resource table (platform/resources/ResourceTable.h).
//
// Manifest: one resource per line, `TYPE NAME LANGUAGE FILE`, blanks between; `#`
// starts a comment line.
//  TYPE      a number, a standard type (HTML, RCDATA, MANIFEST, BITMAP), one of the
//            compiled kinds below, or a name of our own (CSS, JS, IMAGES, CERT, ...).
//  NAME      a number or a name. `*` with a FILE that is a folder: one resource per
//            file in it, named by the file's name. A missing FILE or folder is an
//            error: the build stops rather than leave a resource out.
//  LANGUAGE  a language id, hexadecimal (0x0804) or decimal.
//  FILE      relative to the manifest's folder; ${VAR} is replaced by -DVAR=value.
// Compiled kinds:
//  STRINGTABLE  NAME `-`; FILE holds lines `<id> <text>` (escapes \n \t \\), stored as
//               Windows' RT_STRING blocks of 16.
//  ICON         an .ico file, or a .png (wrapped as a one-image icon), stored as
//               RT_GROUP_ICON NAME with its RT_ICON images.
//  MENU         a menu source (MenuSource.h) stored as a menu template.
//  VERSION      `<key> <value>` lines (VersionSource.h) stored as RT_VERSION NAME.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/resources/ResourceTable.h"

namespace Kavrel::Tools {

struct CompileResult {
  bool ok = false;
  std::string error;                               // "<manifest>:<line>: <what>"
  std::vector<std::filesystem::path> dependencies;  // every file read
};

CompileResult CompileManifest(const std::filesystem::path& manifest, const std::map<std::string, std::string>& vars,
                              Platform::ResourceTableWriter* out);

}  // namespace Kavrel::Tools
