// The shell's registry helpers (shlwapi) that the program uses: writing a value for the
// current user or the machine in one call, and deleting a value by key path.
#pragma once

#include "platform/kernel/WinTypes.h"
#include "platform/registry/Registry.h"

namespace Kavrel::Platform {

// SHRegSetUSValueW flags.
constexpr DWORD SHREGSET_HKCU = 0x1;        // HKEY_CURRENT_USER when the value is missing there
constexpr DWORD SHREGSET_FORCE_HKCU = 0x2;  // HKEY_CURRENT_USER always
constexpr DWORD SHREGSET_HKLM = 0x4;
constexpr DWORD SHREGSET_FORCE_HKLM = 0x8;

// Writes value `valueName` of `subKey` (created when missing) below the roots the flags
// name: ERROR_SUCCESS, or the registry's error of the first root that failed. Flags
// naming no root: ERROR_INVALID_PARAMETER.
LSTATUS SHRegSetUSValueW(const WCHAR* subKey, const WCHAR* valueName, DWORD type, const void* data,
                         DWORD cbData, DWORD flags);

// Deletes value `valueName` of `subKey` below `key`: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND
// when the key or the value is missing, or the registry's error.
LSTATUS SHDeleteValueW(HKEY key, const WCHAR* subKey, const WCHAR* valueName);

}  // namespace Kavrel::Platform
