/*
 * Keeps sites in the browser's Compatibility View list. CompatibilityViewContains reads the list
 * the way a repair would: the user's value first, the machine's when the user has none.
 * CompatibilityViewAdd extends only the user's value, and only when that value parses whole.
 * BeginCheck sets allSites_, which turns checks into passes and repairs and plans into no-ops, so
 * it has to run first. PlanFix replays the repairs on a copy of the user's list, so the plan shows
 * the one value they would leave.
 */
#include "engine/CheckFixCompatibilityView.h"

#include <optional>
#include <vector>

#include "engine/CompatibilityViewList.h"
#include "engine/RegistryKey.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/registry/Registry.h"
#include "platform/registry/UserOrMachineValue.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;

constexpr const WCHAR* kEmulationKey = u"Software\\Microsoft\\Internet Explorer\\BrowserEmulation";
constexpr const WCHAR* kListKey =
    u"Software\\Microsoft\\Internet Explorer\\BrowserEmulation\\ClearableListData";
constexpr const WCHAR* kListValue = u"UserFilter";

// Whether the list a repair would read holds the site: the planned user list once
// there is one, else the stored user list or the machine's.
bool PlannedListCovers(const std::optional<std::vector<BYTE>>& userList, WStringView site) {
  // Until a site has been planned, the live read answers, and it can still reach the machine's
  // list; after that the planned copy is the user value and is searched on its own.
  if (!userList) return CompatibilityViewContains(site);
  const auto sites = ParseCompatibilityList(*userList);
  return sites && CompatibilityListCovers(*sites, site);
}

}  // namespace

bool CompatibilityViewContains(WStringView site) {
  std::vector<std::uint8_t> value(kMaxCompatibilityListBytes);
  DWORD size = static_cast<DWORD>(value.size());
  DWORD type = REG_NONE;
  // FALSE_ as the ignore-user flag lets the read fall back to the machine's value when the user
  // has none. A value larger than the buffer fails the read, so the site counts as not listed.
  if (SHRegGetUSValueW(kListKey, kListValue, &type, value.data(), &size, FALSE_, nullptr, 0) != ERROR_SUCCESS)
    return false;
  // size now holds the bytes actually returned, so only those are parsed.
  value.resize(size);
  const auto sites = ParseCompatibilityList(value);
  if (!sites) {
    KAVREL_TRACE(engine, "compatibility: the list of %u bytes is malformed", static_cast<unsigned>(size));
    return false;
  }
  return CompatibilityListCovers(*sites, site);
}

bool CompatibilityViewAdd(WStringView site) {
  // A site already listed, even if only in the machine's list, needs no write.
  if (CompatibilityViewContains(site)) return true;
  ScopedRegKey key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kListKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                      nullptr, key.Receive(), nullptr) != ERROR_SUCCESS)
    return false;
  std::vector<BYTE> stored;
  const LSTATUS status = ReadRegistryBinary(key.Get(), kListValue, kMaxCompatibilityListBytes, &stored);
  // A missing value leaves stored empty, and the site then starts a new list; any other read error
  // leaves the value untouched.
  if (status == ERROR_SUCCESS) {
    // Only a list that reads whole is extended; anything else stays as it is.
    if (!ParseCompatibilityList(stored)) {
      KAVREL_TRACE(engine, "compatibility: the stored list is malformed: left as it is");
      return false;
    }
  } else if (status != ERROR_FILE_NOT_FOUND) {
    KAVREL_TRACE(engine, "compatibility: the stored list cannot be read (%d): left as it is",
                 static_cast<int>(status));
    return false;
  }
  const auto value = AppendCompatibilitySite(std::move(stored), site);
  // When AppendCompatibilitySite returns nothing, nothing is written and the repair fails.
  if (!value) return false;
  return RegSetValueExW(key.Get(), kListValue, 0, REG_BINARY, value->data(),
                        static_cast<DWORD>(value->size())) == ERROR_SUCCESS;
}

CheckResult CheckFixCompatibilityView::PlanFix(const ConfigEntry* first, std::size_t count, ChangePlan& plan) {
  // In all-sites mode no repair writes anything, so nothing is planned.
  if (allSites_) return kCheckInOrder;
  std::optional<std::vector<BYTE>> userList;
  bool unreadable = false;
  ScopedRegKey key;
  // A key that cannot be opened is treated like a missing value, so the plan starts from an empty
  // list.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kListKey, 0, KEY_READ, key.Receive()) == ERROR_SUCCESS) {
    std::vector<BYTE> stored;
    const LSTATUS status = ReadRegistryBinary(key.Get(), kListValue, kMaxCompatibilityListBytes, &stored);
    if (status == ERROR_SUCCESS) userList = std::move(stored);
    else unreadable = status != ERROR_FILE_NOT_FOUND;
  }
  bool changed = false;
  for (std::size_t i = 0; i < count; ++i) {
    // Entries the check found in order are left out, as the repairs leave them.
    if (first[i].state == kCheckInOrder) continue;
    const WString site = Utf8ToUtf16(first[i].text);
    if (PlannedListCovers(userList, site)) continue;
    // The repair extends only a list that reads whole and stops at its first failure.
    const bool readsWhole = userList ? ParseCompatibilityList(*userList).has_value() : !unreadable;
    std::optional<std::vector<BYTE>> next;
    // Example: sites B and C are missing. B is appended to the stored list and C to that result,
    // so the single planned value holds both.
    if (readsWhole) next = AppendCompatibilitySite(userList.value_or(std::vector<BYTE>{}), site);
    if (!next) {
      // If the first site cannot be added, no repair would write anything and the plan fails. A
      // later failure keeps the sites added before it, because the repairs stop at the same point.
      if (!changed) return kCheckFailed;
      break;
    }
    userList = std::move(next);
    changed = true;
  }
  if (!changed) return kCheckInOrder;
  PlannedChange change;
  change.location = "HKCU\\" + Utf16ToUtf8(kListKey);
  change.valueName = Utf16ToUtf8(kListValue);
  // The list bytes are copied one for one into the string that carries the planned value.
  change.after = PlaceState{true, REG_BINARY, std::string(userList->begin(), userList->end())};
  plan.push_back(std::move(change));
  return kCheckInOrder;
}

CheckResult CheckFixCompatibilityView::BeginCheck() {
  // Reset first, so a mode seen by an earlier check does not carry over once the value is gone or
  // reads as 0.
  allSites_ = false;
  DWORD mode = 0;
  DWORD size = sizeof mode;
  DWORD type = REG_NONE;
  // Only a value of exactly four bytes that is nonzero turns all-sites mode on; any other size
  // leaves it off.
  if (SHRegGetUSValueW(kEmulationKey, u"AllSitesCompatibilityMode", &type, &mode, &size, FALSE_, nullptr,
                       0) == ERROR_SUCCESS &&
      size == sizeof mode && mode != 0)
    allSites_ = true;
  return kCheckInOrder;
}

CheckResult CheckFixCompatibilityView::CheckEntry(const ConfigEntry& entry) {
  if (allSites_ || CompatibilityViewContains(Utf8ToUtf16(entry.text))) return kCheckInOrder;
  KAVREL_TRACE(engine, "compatibility: %s is not listed", entry.text.c_str());
  return kCheckFailed;
}

CheckResult CheckFixCompatibilityView::FixEntry(const ConfigEntry& entry) {
  if (allSites_ || CompatibilityViewAdd(Utf8ToUtf16(entry.text))) return kCheckInOrder;
  return kCheckFailed;
}

}  // namespace Kavrel::Assistant
