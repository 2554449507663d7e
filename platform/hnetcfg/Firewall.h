// The Windows Firewall manager (HNetCfg.FwMgr, INetFwMgr): its local policy's current
// profile and whether the firewall is on there, read where Windows keeps it: the
// profile's EnableFirewall under the key
// HKLM\SYSTEM\CurrentControlSet\Services\SharedAccess\Parameters\FirewallPolicy\<profile>
// (overridden by the group policy's value under
// HKLM\SOFTWARE\Policies\Microsoft\WindowsFirewall\<profile>). A profile without the
// value is on, as a fresh Windows is. The emulated computer is not in a domain, so the
// current profile is the standard (private) one.
#pragma once

#include <memory>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

enum class NetFwProfileType { kDomain = 0, kStandard = 1 };

class INetFwProfile {
 public:
  virtual ~INetFwProfile() = default;
  virtual HRESULT get_Type(NetFwProfileType* type) = 0;
  // VARIANT_TRUE (-1) or VARIANT_FALSE (0).
  virtual HRESULT get_FirewallEnabled(std::int16_t* enabled) = 0;
};

class INetFwPolicy {
 public:
  virtual ~INetFwPolicy() = default;
  virtual HRESULT get_CurrentProfile(std::shared_ptr<INetFwProfile>* profile) = 0;
};

class INetFwMgr {
 public:
  virtual ~INetFwMgr() = default;
  virtual HRESULT get_LocalPolicy(std::shared_ptr<INetFwPolicy>* policy) = 0;
};

// CoCreateInstance of the firewall manager {304CE942-6E39-40D8-943A-B913C40C9CD4}.
HRESULT CreateFirewallManager(std::shared_ptr<INetFwMgr>* manager);

}  // namespace Kavrel::Platform
