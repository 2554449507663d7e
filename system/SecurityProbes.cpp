/*
 * Answers the security questions through WMI and COM. RunQuery and QuerySecurityCenter run the
 * Initialize, Connect, Query, ForEach order that CWmiQuery needs, and the Query functions copy
 * each returned object into plain structs. FirewallCheck, AntiVirusCheck and WinUpdateCheck reduce
 * these results, the Windows Firewall profile and the Automatic Updates level to yes or no.
 */
#include "system/SecurityProbes.h"

#include <algorithm>

#include "platform/hnetcfg/Firewall.h"
#include "platform/kernel/Trace.h"
#include "platform/wuapi/AutomaticUpdates.h"
#include "system/WmiQuery.h"

namespace Kavrel {

using namespace Platform;

namespace {

// Tested only on productState from root\SecurityCenter2; the older namespace reports enabled state
// as separate booleans.
constexpr std::int64_t kStateEnabled = 0x1000;

// Initialize, Connect, Query and ForEach, stopping at the first failing step.
HRESULT RunQuery(CWmiQuery& query, const WCHAR* nameSpace, const WCHAR* className,
                 const std::function<void(const CEasyWMIObject&)>& each) {
  HRESULT hr = query.Initialize();
  // A negative HRESULT is a failure, and the first one is returned unchanged.
  if (hr < 0) return hr;
  hr = query.Connect(nameSpace);
  if (hr < 0) return hr;
  hr = query.Query(className);
  if (hr < 0) return hr;
  return query.ForEach(each);
}

// The Security Center's products: SecurityCenter2 first, the older namespace only when
// the first cannot be connected. `each` learns which namespace answered.
HRESULT QuerySecurityCenter(const WCHAR* className,
                            const std::function<void(const CEasyWMIObject&, bool)>& each) {
  CWmiQuery query;
  HRESULT hr = query.Initialize();
  if (hr < 0) return hr;
  // second is true for root\SecurityCenter2 and false after the fallback, so each callback knows
  // which properties exist.
  bool second = true;
  hr = query.Connect(u"root\\SecurityCenter2");
  if (hr < 0) {
    second = false;
    hr = query.Connect(u"root\\SecurityCenter");
    if (hr < 0) return hr;
  }
  hr = query.Query(className);
  if (hr < 0) return hr;
  return query.ForEach([&](const CEasyWMIObject& object) { each(object, second); });
}

}  // namespace

HRESULT QueryProcessorInfo(ProcessorInfo* info) {
  if (!info) return E_POINTER;
  CWmiQuery query;
  // Each returned object overwrites *info, so with several processors the last one wins; with
  // none, *info is left as it was.
  return RunQuery(query, u"root\\cimv2", u"Win32_Processor", [&](const CEasyWMIObject& o) {
    *info = {o.GetString(u"Description"), o.GetString(u"Manufacturer"), o.GetString(u"Name"),
             o.GetString(u"ProcessorId")};
  });
}

HRESULT QueryBiosInfo(BiosInfo* info) {
  if (!info) return E_POINTER;
  CWmiQuery query;
  return RunQuery(query, u"root\\cimv2", u"Win32_BIOS", [&](const CEasyWMIObject& o) {
    *info = {o.GetString(u"Manufacturer"), o.GetString(u"SerialNumber"), o.GetString(u"Version")};
  });
}

HRESULT QueryFirewallProducts(std::vector<FirewallProductInfo>* products) {
  // With a null vector the query still runs, so the HRESULT alone tells whether the Security
  // Center answered.
  if (products) products->clear();
  return QuerySecurityCenter(u"FirewallProduct", [&](const CEasyWMIObject& o, bool second) {
    FirewallProductInfo p;
    p.displayName = o.GetString(u"DisplayName");
    if (second) {
      p.enabled = (o.GetInteger(u"productState") & kStateEnabled) != 0;
    } else {
      p.enabled = o.GetBool(u"Enabled");
      p.companyName = o.GetString(u"CompanyName");
      p.versionNumber = o.GetString(u"VersionNumber");
    }
    if (products) products->push_back(std::move(p));
  });
}

HRESULT QueryAntiVirusProducts(std::vector<AntiVirusProductInfo>* products) {
  if (products) products->clear();
  return QuerySecurityCenter(u"AntiVirusProduct", [&](const CEasyWMIObject& o, bool second) {
    AntiVirusProductInfo p;
    p.displayName = o.GetString(u"DisplayName");
    if (second) {
      const std::int64_t state = o.GetInteger(u"productState");
      p.enabled = (state & kStateEnabled) != 0;
      p.upToDate = (state & 0xFF) == 0;
    } else {
      // The older namespace gives scanning and up-to-date state as booleans, plus company and
      // version, which the newer path leaves empty.
      p.enabled = o.GetBool(u"onAccessScanningEnabled");
      p.upToDate = o.GetBool(u"productUptoDate");
      p.companyName = o.GetString(u"CompanyName");
      p.versionNumber = o.GetString(u"VersionNumber");
    }
    if (products) products->push_back(std::move(p));
  });
}

HRESULT IsWindowsFirewallEnabled(bool* enabled) {
  // Starting false means every early return leaves *enabled false.
  if (enabled) *enabled = false;
  std::shared_ptr<INetFwMgr> manager;
  HRESULT hr = CreateFirewallManager(&manager);
  if (hr < 0) return hr;
  std::shared_ptr<INetFwPolicy> policy;
  if ((hr = manager->get_LocalPolicy(&policy)) < 0) return hr;
  std::shared_ptr<INetFwProfile> profile;
  if ((hr = policy->get_CurrentProfile(&profile)) < 0) return hr;
  std::int16_t on = 0;
  hr = profile->get_FirewallEnabled(&on);
  // get_FirewallEnabled yields a VARIANT_BOOL, where true is -1; any other value, or a failed
  // call, counts as off.
  if (enabled) *enabled = hr >= 0 && on == -1;
  return hr;
}

bool GetAutoUpdateState(long* level) {
  std::shared_ptr<IAutomaticUpdates> updates;
  if (CreateAutomaticUpdates(&updates) < 0) return false;
  std::shared_ptr<IAutomaticUpdatesSettings> settings;
  if (updates->get_Settings(&settings) < 0) return false;
  AutomaticUpdatesNotificationLevel value = aunlNotConfigured;
  if (settings->get_NotificationLevel(&value) < 0) return false;
  // The level is written whenever it was read, even when it is disabled or not configured; only
  // levels above aunlDisabled count as on.
  if (level) *level = value;
  return value > aunlDisabled;
}

bool FirewallCheck() {
  bool on = false;
  // Windows Firewall being on is enough. Otherwise any enabled product from the Security Center
  // counts, and a failed query counts as no firewall.
  if (IsWindowsFirewallEnabled(&on) >= 0 && on) return true;
  std::vector<FirewallProductInfo> products;
  if (QueryFirewallProducts(&products) < 0) return false;
  return std::any_of(products.begin(), products.end(),
                     [](const FirewallProductInfo& p) { return p.enabled; });
}

bool AntiVirusCheck() {
  std::vector<AntiVirusProductInfo> products;
  if (QueryAntiVirusProducts(&products) < 0) return false;
  // A product counts only when it is both enabled and up to date.
  return std::any_of(products.begin(), products.end(),
                     [](const AntiVirusProductInfo& p) { return p.enabled && p.upToDate; });
}

// Only the yes-or-no answer of GetAutoUpdateState is used.
bool WinUpdateCheck() { return GetAutoUpdateState(); }

}  // namespace Kavrel
