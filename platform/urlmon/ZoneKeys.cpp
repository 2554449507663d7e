/*
 * Wraps the registry calls behind the Internet Settings keys. Path builds a subkey path under
 * kInternetSettings, Key owns one open HKEY and closes it on reopen or destruction, and the free
 * functions read, write or enumerate values of a key already opened. DWORD values are assembled
 * and split byte by byte in little-endian order, and strings are read as little-endian UTF-16 up
 * to the first zero. Readers give nullopt on any failure or type mismatch, while writers hand back
 * the registry status unchanged.
 */
#include "platform/urlmon/ZoneKeys.h"

namespace Kavrel::Platform::ZoneKeys {

// An empty relative path gives the bare Internet Settings path; u"Zones\\1" gives "...\\Internet
// Settings\\Zones\\1".
WString Path(WStringView relative) {
  WString path(kInternetSettings);
  if (!relative.empty()) {
    path += u'\\';
    path += relative;
  }
  return path;
}

LSTATUS Key::Open(HKEY root, WStringView path, REGSAM access) {
  // Any key held before is closed first, so reopening a Key never leaks a handle.
  Close();
  const WString subKey(path);
  return RegOpenKeyExW(root, subKey.c_str(), 0, access, &key_);
}

LSTATUS Key::Create(HKEY root, WStringView path) {
  Close();
  const WString subKey(path);
  return RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                         nullptr, &key_, nullptr);
}

void Key::Close() {
  if (key_) RegCloseKey(key_);
  key_ = nullptr;
}

// A missing value, a failed query, another type or a length other than four bytes all give
// nullopt, so callers cannot tell a wrong type from absence.
std::optional<DWORD> ReadDword(HKEY key, WStringView name) {
  const WString valueName(name);
  DWORD type = REG_NONE;
  BYTE data[4] = {};
  DWORD size = sizeof data;
  if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, data, &size) != ERROR_SUCCESS)
    return std::nullopt;
  if (type != REG_DWORD || size != sizeof data) return std::nullopt;
  // data[3] is widened to DWORD before its shift by 24 so the top byte does not shift into the
  // sign of an int.
  return static_cast<DWORD>(data[0] | data[1] << 8 | data[2] << 16 | static_cast<DWORD>(data[3]) << 24);
}

std::optional<WString> ReadString(HKEY key, WStringView name) {
  const WString valueName(name);
  DWORD type = REG_NONE;
  DWORD size = 0;
  // A first query with no buffer only learns the type and the byte size to allocate.
  if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  std::vector<BYTE> data(size);
  if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  WString text;
  // Bytes are taken in pairs, so an odd trailing byte is dropped; the stored terminator and
  // anything after it end the text. REG_EXPAND_SZ text comes back unexpanded.
  for (DWORD i = 0; i + 1 < size; i += 2) {
    const auto c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (c == 0) break;
    text += c;
  }
  return text;
}

LSTATUS WriteDword(HKEY key, WStringView name, DWORD value) {
  const WString valueName(name);
  const BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                        static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
  return RegSetValueExW(key, valueName.c_str(), 0, REG_DWORD, data, sizeof data);
}

LSTATUS WriteString(HKEY key, WStringView name, WStringView text) {
  const WString valueName(name);
  const WString data(text);
  // The size counts the terminator: "abc" is stored as (3 + 1) * 2 = 8 bytes.
  return RegSetValueExW(key, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(WCHAR)));
}

std::vector<WString> SubKeyNames(HKEY key) {
  std::vector<WString> names;
  for (DWORD index = 0;; ++index) {
    WCHAR name[256];
    DWORD length = 256;
    // Any status other than success ends the list, including ERROR_NO_MORE_ITEMS after the last
    // subkey.
    if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

std::vector<DwordValue> DwordValues(HKEY key) {
  std::vector<DwordValue> values;
  for (DWORD index = 0;; ++index) {
    WCHAR name[16384];
    DWORD length = 16384;
    DWORD type = REG_NONE;
    BYTE data[4] = {};
    DWORD size = sizeof data;
    const LSTATUS status = RegEnumValueW(key, index, name, &length, nullptr, &type, data, &size);
    if (status == ERROR_MORE_DATA) continue;  // longer than a DWORD: not one
    if (status != ERROR_SUCCESS) break;
    if (type == REG_DWORD && size == sizeof data)
      values.push_back({WString(name, length), static_cast<DWORD>(data[0] | data[1] << 8 | data[2] << 16 |
                                                                  static_cast<DWORD>(data[3]) << 24)});
  }
  return values;
}

bool IsEmpty(HKEY key) {
  DWORD subKeys = 0;
  DWORD values = 0;
  // A key whose information cannot be queried counts as not empty.
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS)
    return false;
  return subKeys == 0 && values == 0;
}

}  // namespace Kavrel::Platform::ZoneKeys
