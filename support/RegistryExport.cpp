#include "support/RegistryExport.h"

#include <vector>

#include "platform/kernel/HexText.h"
#include "platform/kernel/Text.h"

namespace Kavrel::Test {
namespace {

using namespace Kavrel::Platform;

void ExportKey(HKEY key, const std::string& path, std::string& out) {
  out += "[" + path + "]\n";
  for (DWORD i = 0;; ++i) {
    WCHAR name[16384];
    DWORD length = 16384;
    DWORD type = 0;
    DWORD size = 0;
    if (RegEnumValueW(key, i, name, &length, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    std::vector<BYTE> data(size);
    length = 16384;
    if (RegEnumValueW(key, i, name, &length, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
    out += "\"" + Utf16ToUtf8(WStringView(name, length)) + "\"=" + std::to_string(type) + ":" +
           LowerHex(std::string_view(reinterpret_cast<const char*>(data.data()), size)) + "\n";
  }
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY child = nullptr;
    if (RegOpenKeyExW(key, WString(name, length).c_str(), 0, KEY_READ, &child) != ERROR_SUCCESS) {
      out += "[" + path + "\\" + Utf16ToUtf8(WStringView(name, length)) + "] cannot be opened\n";
      continue;
    }
    ExportKey(child, path + "\\" + Utf16ToUtf8(WStringView(name, length)), out);
    RegCloseKey(child);
  }
}

}  // namespace

std::string ExportRegistryKey(HKEY root, WStringView subKey) {
  HKEY key = nullptr;
  const WString path(subKey);
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  std::string out;
  ExportKey(key, Utf16ToUtf8(subKey), out);
  RegCloseKey(key);
  return out;
}

}  // namespace Kavrel::Test
