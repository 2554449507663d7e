/*
 * Reads a value from the user's hive, then the machine's, then a default. QueryOne opens one
 * hive's key for query, reads the value and closes the key. SHRegGetUSValueW chains two such reads
 * and then the default.
 */
#include "platform/registry/UserOrMachineValue.h"

#include <cstring>

namespace Kavrel::Platform {
namespace {

LSTATUS QueryOne(HKEY root, const WCHAR* subKey, const WCHAR* value, DWORD* type, void* data,
                 DWORD* dataSize) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE, &key);
  if (status != ERROR_SUCCESS) return status;
  status = RegQueryValueExW(key, value, nullptr, type, static_cast<BYTE*>(data), dataSize);
  RegCloseKey(key);
  return status;
}

bool Missing(LSTATUS status) { return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND; }

}  // namespace

LSTATUS SHRegGetUSValueW(const WCHAR* subKey, const WCHAR* value, DWORD* type, void* data, DWORD* dataSize,
                         BOOL ignoreUser, const void* defaultData, DWORD defaultSize) {
  // Each query overwrites *dataSize with the size it wrote or needed, so the caller's capacity is
  // saved for the machine query and the default check.
  const DWORD capacity = dataSize ? *dataSize : 0;
  // With ignoreUser the status starts as missing, so only the machine hive is read.
  LSTATUS status = static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
  if (!ignoreUser) status = QueryOne(HKEY_CURRENT_USER, subKey, value, type, data, dataSize);
  if (Missing(status)) {
    if (dataSize) *dataSize = capacity;
    status = QueryOne(HKEY_LOCAL_MACHINE, subKey, value, type, data, dataSize);
  }
  // The default is used only when both reads found nothing and defaultSize fits the capacity; with
  // a null `data` only the size is reported.
  if (Missing(status) && defaultData && dataSize && defaultSize <= capacity) {
    if (data) std::memcpy(data, defaultData, defaultSize);
    *dataSize = defaultSize;
    status = ERROR_SUCCESS;
  }
  return status;
}

}  // namespace Kavrel::Platform
