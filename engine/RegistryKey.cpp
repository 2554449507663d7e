/*
 * Reads one registry value at a time through a buffer of fixed size. ReadRegistryValue sizes the
 * buffer to the caller's limit and trims it to what was stored. The typed readers check the stored
 * type and decode the bytes themselves. ScopedRegKey closes the key it holds whenever it is reset.
 */
#include "engine/RegistryKey.h"

namespace Kavrel::Assistant {

using namespace Kavrel::Platform;

// Only a held key is closed, so a second Reset, or a Reset on an empty holder, does nothing more.
void ScopedRegKey::Reset() {
  if (key_) RegCloseKey(key_);
  key_ = nullptr;
}

LSTATUS ReadRegistryValue(HKEY key, WStringView name, DWORD maxBytes, DWORD* type, std::vector<BYTE>* data) {
  // The buffer is filled to maxBytes so the query may write up to that much, and size then holds
  // the bytes actually stored. Any failure, a value longer than maxBytes included, leaves the data
  // empty.
  data->assign(maxBytes, 0);
  DWORD size = maxBytes;
  const WString valueName(name);
  const LSTATUS status = RegQueryValueExW(key, valueName.c_str(), nullptr, type, data->data(), &size);
  data->resize(status == ERROR_SUCCESS ? size : 0);
  return status;
}

LSTATUS ReadRegistryDword(HKEY key, WStringView name, DWORD* value) {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  // Exactly four bytes are allowed, so a longer value fails in the query and a shorter one fails
  // the size check below.
  const LSTATUS status = ReadRegistryValue(key, name, sizeof(DWORD), &type, &data);
  if (status != ERROR_SUCCESS) return status;
  // The four bytes are put together low byte first, as REG_DWORD stores them: bytes 01 00 00 00
  // give 1.
  if (type != REG_DWORD || data.size() != sizeof(DWORD)) return static_cast<LSTATUS>(ERROR_UNSUPPORTED_TYPE);
  *value = static_cast<DWORD>(data[0]) | static_cast<DWORD>(data[1]) << 8 |
           static_cast<DWORD>(data[2]) << 16 | static_cast<DWORD>(data[3]) << 24;
  return ERROR_SUCCESS;
}

LSTATUS ReadRegistryString(HKEY key, WStringView name, DWORD maxUnits, WString* text) {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  // The limit in units becomes a limit in bytes: 512 units allow 1024 bytes, terminator included.
  const LSTATUS status = ReadRegistryValue(key, name, maxUnits * sizeof(WCHAR), &type, &data);
  if (status != ERROR_SUCCESS) return status;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return static_cast<LSTATUS>(ERROR_UNSUPPORTED_TYPE);
  // Writers do not always store the terminator, and an odd last byte is no character.
  text->clear();
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    // Each unit is read low byte first, so the bytes 41 00 give u'A'.
    const auto unit = static_cast<WCHAR>(data[i] | data[i + 1] << 8);
    if (unit == 0) break;
    text->push_back(unit);
  }
  return ERROR_SUCCESS;
}

LSTATUS ReadRegistryBinary(HKEY key, WStringView name, DWORD maxBytes, std::vector<BYTE>* bytes) {
  DWORD type = REG_NONE;
  const LSTATUS status = ReadRegistryValue(key, name, maxBytes, &type, bytes);
  if (status != ERROR_SUCCESS) return status;
  // A value of another type leaves no bytes behind for the caller to compare.
  if (type != REG_BINARY) {
    bytes->clear();
    return static_cast<LSTATUS>(ERROR_UNSUPPORTED_TYPE);
  }
  return ERROR_SUCCESS;
}

}  // namespace Kavrel::Assistant
