/*
 * Implements the shell's registry helpers on the platform registry. SHRegSetUSValueW writes below
 * HKEY_CURRENT_USER first and then HKEY_LOCAL_MACHINE. Each write goes through SetBelow, which
 * creates the key and, unless forced, leaves an existing value alone. A failure under the first
 * root returns before the second is tried. SHDeleteValueW opens the key for setting values and
 * deletes the one value.
 */
#include "platform/shell/ShellRegistry.h"

namespace Kavrel::Platform {
namespace {

LSTATUS SetBelow(HKEY root, const WCHAR* subKey, const WCHAR* valueName, DWORD type, const void* data,
                 DWORD cbData, bool onlyWhenMissing) {
  HKEY key = nullptr;
  LSTATUS status =
      RegCreateKeyExW(root, subKey, 0, nullptr, 0, KEY_WRITE | KEY_QUERY_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  // Querying with null buffers only tests whether the value exists; an existing value counts as
  // success and is not overwritten.
  if (onlyWhenMissing &&
      RegQueryValueExW(key, valueName, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
    RegCloseKey(key);
    return ERROR_SUCCESS;
  }
  status = RegSetValueExW(key, valueName, 0, type, static_cast<const BYTE*>(data), cbData);
  RegCloseKey(key);
  return status;
}

}  // namespace

LSTATUS SHRegSetUSValueW(const WCHAR* subKey, const WCHAR* valueName, DWORD type, const void* data,
                         DWORD cbData, DWORD flags) {
  // At least one root must be named.
  if ((flags & (SHREGSET_HKCU | SHREGSET_FORCE_HKCU | SHREGSET_HKLM | SHREGSET_FORCE_HKLM)) == 0)
    return ERROR_INVALID_PARAMETER;
  if (flags & (SHREGSET_HKCU | SHREGSET_FORCE_HKCU)) {
    // SHREGSET_HKCU alone writes only when the value is missing. When the FORCE bit is also set,
    // force wins and the value is written.
    const LSTATUS status =
        SetBelow(HKEY_CURRENT_USER, subKey, valueName, type, data, cbData, !(flags & SHREGSET_FORCE_HKCU));
    if (status != ERROR_SUCCESS) return status;
  }
  if (flags & (SHREGSET_HKLM | SHREGSET_FORCE_HKLM)) {
    const LSTATUS status =
        SetBelow(HKEY_LOCAL_MACHINE, subKey, valueName, type, data, cbData, !(flags & SHREGSET_FORCE_HKLM));
    if (status != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

LSTATUS SHDeleteValueW(HKEY key, const WCHAR* subKey, const WCHAR* valueName) {
  HKEY opened = nullptr;
  LSTATUS status = RegOpenKeyExW(key, subKey, 0, KEY_SET_VALUE, &opened);
  if (status != ERROR_SUCCESS) return status;
  status = RegDeleteValueW(opened, valueName);
  // The key is closed whether or not the deletion succeeded.
  RegCloseKey(opened);
  return status;
}

}  // namespace Kavrel::Platform
