// Short forms for reading and writing one value, for code that keeps settings in the
// registry. `view` adds KEY_WOW64_64KEY or KEY_WOW64_32KEY when a view must be chosen.
#pragma once

#include "platform/registry/Registry.h"

namespace Kavrel::Platform {

// The REG_DWORD value `name` of `subKey` under `root`; `fallback` when the key or value
// is missing, unreadable or of another type or size.
DWORD RegReadDword(HKEY root, WStringView subKey, WStringView name, DWORD fallback, REGSAM view = 0);

// The REG_SZ or REG_EXPAND_SZ value (unexpanded, without its terminating zeros);
// `fallback` when the key or value is missing, unreadable or of another type.
WString RegReadString(HKEY root, WStringView subKey, WStringView name, WStringView fallback, REGSAM view = 0);

// Writes a REG_DWORD or a zero-terminated REG_SZ, creating the key when needed. The
// result of the first call that failed, or ERROR_SUCCESS.
LSTATUS RegWriteDword(HKEY root, WStringView subKey, WStringView name, DWORD value, REGSAM view = 0);
LSTATUS RegWriteString(HKEY root, WStringView subKey, WStringView name, WStringView value, REGSAM view = 0);

}  // namespace Kavrel::Platform
