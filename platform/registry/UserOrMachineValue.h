// The shell's light-weight registry read of a value that a user may set and the
// computer provides a default for: the current user's value, else the machine's.
#pragma once

#include "platform/kernel/WinTypes.h"
#include "platform/registry/Registry.h"

namespace Kavrel::Platform {

// Reads subKey\value from HKEY_CURRENT_USER (unless ignoreUser), else from
// HKEY_LOCAL_MACHINE, else copies the default data when it is given and fits. The
// machine's value is read only when the user's key or value does not exist; a user's
// value that is larger than the buffer gives ERROR_MORE_DATA (with the size needed in
// *dataSize), as RegQueryValueExW does, and the machine's is not read.
LSTATUS SHRegGetUSValueW(const WCHAR* subKey, const WCHAR* value, DWORD* type, void* data, DWORD* dataSize,
                         BOOL ignoreUser, const void* defaultData, DWORD defaultSize);

}  // namespace Kavrel::Platform
