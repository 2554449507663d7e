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

}  // namespace

CheckResult CheckFixCOM::PlanFix(const ConfigEntry* first, std::size_t count, ChangePlan& plan) {
  for (std::size_t i = 0; i < count; ++i) {
    if (first[i].state == kCheckInOrder) continue;
    // Any other finding ends the repair before it writes.
    if (first[i].state != kCheckAddOnDisabled) break;
    // The whole settings key goes, with every key below it, empty ones too.
    PlannedChange change;
    change.place = ChangePlace::kRegistryTree;
    change.location = "HKCU\\" + Utf16ToUtf8(SettingsKey(first[i]));
    change.after = PlaceState{};
    plan.push_back(std::move(change));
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
