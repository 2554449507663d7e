/*
 * Converts registry values to and from plain DWORDs and UTF-16 strings for settings code. Each
 * public function goes through ReadValue or WriteValue. These take the registry from Registry()
 * and open or create the key with `view` added to the access mask. They then do the query or set,
 * close the key and trace the key path, value name and status. Bytes are laid out little-endian by
 * hand, so results do not depend on the host's byte order.
 */
#include "platform/registry/RegistryValues.h"

#include <vector>

#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/registry/RegistryTrace.h"

namespace Kavrel::Platform {
namespace {

// Names only: the data of values never goes to a trace line.
void TraceValue(const char* what, HKEY root, WStringView subKey, WStringView name, LSTATUS status) {
  // The status is cast to long so it matches the %ld conversion whatever width LSTATUS has.
  KAVREL_TRACE(registry, "%s %s\\%s \"%s\" -> %ld", what, KeyTraceText(root).c_str(), Utf16ToUtf8(subKey).c_str(),
               Utf16ToUtf8(name).c_str(), static_cast<long>(status));
}

// Reads one value of a key that is opened and closed around the read.
LSTATUS ReadValue(HKEY root, WStringView subKey, WStringView name, REGSAM view, DWORD* type,
                  std::vector<BYTE>* data) {
  // The shared_ptr is held in a local so the object behind `registry` stays alive until the
  // function returns.
  const std::shared_ptr<IRegistry> held = Registry();
  IRegistry& registry = *held;
  HKEY key = nullptr;
  LSTATUS status = registry.OpenKeyEx(root, subKey, 0, KEY_QUERY_VALUE | view, &key);
  if (status != ERROR_SUCCESS) {
    TraceValue("read", root, subKey, name, status);
    return status;
  }
  // The size may change between the two calls when another process writes: try again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = 0;
    // The first query passes no buffer and only learns the size; a missing value or any other
    // failure ends the loop with that status.
    status = registry.QueryValueEx(key, name, type, nullptr, &size);
    if (status != ERROR_SUCCESS) break;
    data->resize(size);
    status = registry.QueryValueEx(key, name, type, data->data(), &size);
    // On success the second query may write fewer bytes than the first reported, so the vector is
    // cut to what was actually returned.
    if (status == ERROR_SUCCESS) data->resize(size);
    // Only ERROR_MORE_DATA (the value grew between the two queries) repeats; after four attempts
    // that status is returned as it stands.
    if (status != ERROR_MORE_DATA) break;
  }
  // Reached on every path once the open succeeded, so the key is closed exactly once.
  registry.CloseKey(key);
  TraceValue("read", root, subKey, name, status);
  return status;
}

LSTATUS WriteValue(HKEY root, WStringView subKey, WStringView name, REGSAM view, DWORD type, const BYTE* data,
                   DWORD size) {
  const std::shared_ptr<IRegistry> held = Registry();
  IRegistry& registry = *held;
  HKEY key = nullptr;
  LSTATUS status =
      registry.CreateKeyEx(root, subKey, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | view, &key, nullptr);
  // No trace line is written when the key cannot be created or opened.
  if (status != ERROR_SUCCESS) return status;
  status = registry.SetValueEx(key, name, type, data, size);
  registry.CloseKey(key);
  TraceValue("write", root, subKey, name, status);
  return status;
}

}  // namespace

DWORD RegReadDword(HKEY root, WStringView subKey, WStringView name, DWORD fallback, REGSAM view) {
  DWORD type = 0;
  std::vector<BYTE> data;
  // A REG_BINARY of four bytes, or a REG_DWORD stored with three bytes, both give `fallback`.
  if (ReadValue(root, subKey, name, view, &type, &data) != ERROR_SUCCESS || type != REG_DWORD ||
      data.size() != 4)
    return fallback;
  // Stored bytes 78 56 34 12 give 0x12345678.
  return static_cast<DWORD>(data[0]) | static_cast<DWORD>(data[1]) << 8 | static_cast<DWORD>(data[2]) << 16 |
         static_cast<DWORD>(data[3]) << 24;
}

WString RegReadString(HKEY root, WStringView subKey, WStringView name, WStringView fallback, REGSAM view) {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (ReadValue(root, subKey, name, view, &type, &data) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return WString(fallback);
  // Writers do not always store the terminator, and an odd last byte is no character.
  WString text(data.size() / 2, u'\0');
  // Each pair of bytes is one UTF-16 unit, low byte first; a 7-byte value gives 3 units and its
  // last byte is dropped.
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  // Cuts at the first zero unit, so a stored terminator and anything after it are left out.
  if (const size_t end = text.find(u'\0'); end != WString::npos) text.resize(end);
  return text;
}

LSTATUS RegWriteDword(HKEY root, WStringView subKey, WStringView name, DWORD value, REGSAM view) {
  // 0x12345678 is stored as 78 56 34 12, the same layout RegReadDword decodes.
  const BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                        static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
  return WriteValue(root, subKey, name, view, REG_DWORD, data, sizeof(data));
}

LSTATUS RegWriteString(HKEY root, WStringView subKey, WStringView name, WStringView value, REGSAM view) {
  std::vector<BYTE> data;
  // Two bytes per unit plus two for the terminator, so the vector is allocated only once.
  data.reserve((value.size() + 1) * 2);
  for (char16_t c : value) {
    data.push_back(static_cast<BYTE>(c & 0xFF));
    data.push_back(static_cast<BYTE>(c >> 8));
  }
  // The terminator is stored and counted in the size: "ab" is written as 6 bytes.
  data.insert(data.end(), {0, 0});
  return WriteValue(root, subKey, name, view, REG_SZ, data.data(), static_cast<DWORD>(data.size()));
}

}  // namespace Kavrel::Platform
