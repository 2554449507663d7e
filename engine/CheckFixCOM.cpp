#include "engine/CheckFixCOM.h"

#include <string>

#include "engine/FileVerify.h"
#include "engine/RegistryKey.h"
#include "engine/Wow64Scope.h"
#include "platform/kernel/Text.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;

// The longest file path read from the class registration, in UTF-16 units.
constexpr DWORD kMaxServerPathUnits = MAX_PATH;
// Registry names are at most this long, in UTF-16 units, with the terminator.
constexpr DWORD kMaxRegistryNameUnits = 16384;
// The browser's per-user state of an add-on: Flags 1 means switched off.
constexpr WStringView kAddOnSettings = u"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\";

WString SettingsKey(const ConfigEntry& entry) { return WString(kAddOnSettings) + Utf8ToUtf16(entry.text); }

CheckResult TestAddOn(const ConfigEntry& entry) {
  const Wow64Scope view(entry);
  const REGSAM access = KEY_READ | Wow64RegistryView(entry);

  WString serverPath;
  {
    const WString serverKey = u"CLSID\\" + Utf8ToUtf16(entry.text) + u"\\InprocServer32";
    ScopedRegKey key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, serverKey.c_str(), 0, access, key.Receive()) != ERROR_SUCCESS ||
        ReadRegistryString(key.Get(), u"", kMaxServerPathUnits, &serverPath) != ERROR_SUCCESS)
      return kCheckFailed;
  }

  // The path is used as registered: COM itself does not expand it either.
  const CheckResult verified = VerifyFile(entry, serverPath);
  if (verified != kCheckInOrder) return verified;

  ScopedRegKey settings;
  DWORD flags = 0;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, SettingsKey(entry).c_str(), 0, access, settings.Receive()) ==
          ERROR_SUCCESS &&
      ReadRegistryDword(settings.Get(), u"Flags", &flags) == ERROR_SUCCESS && flags == 1)
    return kCheckAddOnDisabled;
  return kCheckInOrder;
}

// Plans the removal of every value under the key and its subkeys, as deleting the key
// does.
void PlanTreeRemoval(const WString& subKey, ChangePlan& plan) {
  ScopedRegKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, KEY_READ, key.Receive()) != ERROR_SUCCESS) return;
  for (DWORD i = 0;; ++i) {
    WString name(kMaxRegistryNameUnits, u'\0');
    DWORD length = kMaxRegistryNameUnits;
    if (RegEnumValueW(key.Get(), i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    PlannedChange change;
    change.location = "HKCU\\" + Utf16ToUtf8(subKey);
    change.valueName = Utf16ToUtf8(WStringView(name.data(), length));
    change.after = PlaceState{};
    plan.push_back(std::move(change));
  }
  for (DWORD i = 0;; ++i) {
    WString name(kMaxRegistryNameUnits, u'\0');
    DWORD length = kMaxRegistryNameUnits;
    if (RegEnumKeyExW(key.Get(), i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    PlanTreeRemoval(subKey + u"\\" + WString(name.data(), length), plan);
  }
}

}  // namespace

CheckResult CheckFixCOM::PlanFix(const ConfigEntry* first, std::size_t count, ChangePlan& plan) {
  for (std::size_t i = 0; i < count; ++i) {
    if (first[i].state == kCheckInOrder) continue;
    // Any other finding ends the repair before it writes.
    if (first[i].state != kCheckAddOnDisabled) break;
    PlanTreeRemoval(SettingsKey(first[i]), plan);
  }
  return kCheckInOrder;
}

CheckResult CheckFixCOM::CheckEntry(const ConfigEntry& entry) { return TestAddOn(entry); }

CheckResult CheckFixCOM::FixEntry(const ConfigEntry& entry) {
  const CheckResult result = TestAddOn(entry);
  if (result == kCheckAddOnDisabled) {
    // The browser keeps nothing else there that we need: removing the whole key is what
    // switches the add-on back on. Whether it went is seen by the next check.
    RegDeleteTreeW(HKEY_CURRENT_USER, SettingsKey(entry).c_str());
    return kCheckInOrder;
  }
  if (result == kCheckFailed) return kCheckCannot;
  return result;
}

}  // namespace Kavrel::Assistant
