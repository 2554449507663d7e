// The shell's special folders (SHGetFolderPathW), read as the shell reads them: the
// user's folder from "User Shell Folders" in the registry, expanded, else Windows'
// default location. Only the folders the program uses are known.
#pragma once

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

struct HWND__;
using HWND = HWND__*;

// Temporary Internet Files (the browser's cache folder).
constexpr int CSIDL_INTERNET_CACHE = 0x0020;
// Creates the folder (and its parents) when it is missing.
constexpr int CSIDL_FLAG_CREATE = 0x8000;
constexpr int CSIDL_FLAG_MASK = 0xFF00;

// The folder as the user has it now, or Windows' default location.
constexpr DWORD SHGFP_TYPE_CURRENT = 0;
constexpr DWORD SHGFP_TYPE_DEFAULT = 1;

// Writes the folder's path (at most MAX_PATH characters with the terminator) into path.
// S_OK; E_INVALIDARG for a folder that is not known here or a null path; the HRESULT of
// the Win32 error when CSIDL_FLAG_CREATE cannot create the folder; E_FAIL when the path
// is too long. hwnd and token are not used: the folders are the current user's.
HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE token, DWORD flags, WCHAR* path);

}  // namespace Kavrel::Platform
