/*
 * Detects and removes the user policy value that locks the browser's home page; the entries play
 * no part. BeginCheck, PlanFix and BeginFix each call Locked afresh.
 */
#include "engine/CheckFixIEHomepage.h"

#include "engine/RegistryKey.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/registry/Registry.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;

constexpr const WCHAR* kPolicyKey = u"SOFTWARE\\Policies\\Microsoft\\Internet Explorer\\Control Panel";
constexpr const WCHAR* kHomepage = u"Homepage";

// True when the policy locks the home page; the key stays open in `key`.
bool Locked(ScopedRegKey& key) {
  // Set-value access is asked for so that BeginFix can delete the value through this handle. A key
  // that cannot be opened, for whatever reason, counts as unlocked.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kPolicyKey, 0, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE,
                    key.Receive()) != ERROR_SUCCESS)
    return false;
  DWORD value = 0;
  // A value ReadRegistryDword cannot read also counts as unlocked.
  return ReadRegistryDword(key.Get(), kHomepage, &value) == ERROR_SUCCESS && value != 0;
}

}  // namespace

CheckResult CheckFixIEHomepage::BeginCheck() {
  ScopedRegKey key;
  if (!Locked(key)) return kCheckInOrder;
  KAVREL_TRACE(engine, "iehomepage: the home page is locked by policy");
  return kCheckFailed;
}

CheckResult CheckFixIEHomepage::PlanFix(const ConfigEntry* /*first*/, std::size_t /*count*/, ChangePlan& plan) {
  ScopedRegKey key;
  if (!Locked(key)) return kCheckInOrder;
  PlannedChange change;
  change.location = "HKCU\\" + Utf16ToUtf8(kPolicyKey);
  change.valueName = Utf16ToUtf8(kHomepage);
  // The empty state plans the value's removal.
  change.after = PlaceState{};
  plan.push_back(std::move(change));
  return kCheckInOrder;
}

CheckResult CheckFixIEHomepage::BeginFix() {
  ScopedRegKey key;
  if (!Locked(key)) return kCheckInOrder;
  return RegDeleteValueW(key.Get(), kHomepage) == ERROR_SUCCESS ? kCheckInOrder : kCheckFailed;
}

}  // namespace Kavrel::Assistant
