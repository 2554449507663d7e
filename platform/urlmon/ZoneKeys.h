// Registry access shared by the security manager and the zone manager (internal to
// urlmon): the Internet Settings keys of both roots, read user first.
#pragma once

#include <optional>
#include <vector>

#include "platform/kernel/WinTypes.h"
#include "platform/registry/Registry.h"

namespace Kavrel::Platform::ZoneKeys {

inline constexpr WStringView kInternetSettings =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The path below a root: Internet Settings + "\" + relative.
WString Path(WStringView relative);

class Key {
 public:
  Key() = default;
  ~Key() { Close(); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  LSTATUS Open(HKEY root, WStringView path, REGSAM access = KEY_READ);
  LSTATUS Create(HKEY root, WStringView path);
  HKEY Get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }
  void Close();

 private:
  HKEY key_ = nullptr;
};

std::optional<DWORD> ReadDword(HKEY key, WStringView name);
std::optional<WString> ReadString(HKEY key, WStringView name);
LSTATUS WriteDword(HKEY key, WStringView name, DWORD value);
LSTATUS WriteString(HKEY key, WStringView name, WStringView text);
std::vector<WString> SubKeyNames(HKEY key);

struct DwordValue {
  WString name;
  DWORD value;
};
// The key's REG_DWORD values, in order.
std::vector<DwordValue> DwordValues(HKEY key);
// Whether the key has neither values nor subkeys.
bool IsEmpty(HKEY key);

}  // namespace Kavrel::Platform::ZoneKeys

namespace Kavrel::Platform {
// Whether a test has taken the zone objects away (SetZoneObjectsAvailableForTesting).
bool ZoneObjectsAvailable();
}  // namespace Kavrel::Platform
