/*
 * Builds the firewall manager chain: CreateFirewallManager returns a fresh Manager, whose local
 * policy is a fresh Policy, whose current profile is always a new standard Profile. Only
 * get_FirewallEnabled reads state, from the registry on each call, so nothing is cached between
 * calls. Each getter returns E_POINTER for a null out-pointer and S_OK otherwise.
 */
#include "platform/hnetcfg/Firewall.h"
#include "platform/registry/RegistryValues.h"

namespace Kavrel::Platform {
namespace {

// Default for the group-policy read, so that a missing value can be told from a stored one; a
// stored value equal to this sentinel also counts as missing.
constexpr DWORD kUnset = 0xFFFFFFFFu;

class Profile final : public INetFwProfile {
 public:
  explicit Profile(NetFwProfileType type) : type_(type) {}
  HRESULT get_Type(NetFwProfileType* type) override {
    if (!type) return E_POINTER;
    *type = type_;
    return S_OK;
  }
  HRESULT get_FirewallEnabled(std::int16_t* enabled) override {
    if (!enabled) return E_POINTER;
    const WString name = type_ == NetFwProfileType::kDomain ? u"DomainProfile" : u"StandardProfile";
    DWORD value = RegReadDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies\\Microsoft\\WindowsFirewall\\" + name,
                               u"EnableFirewall", kUnset, KEY_WOW64_64KEY);
    // Only without a group-policy value is the local policy read, with default 1, so a profile
    // lacking both values reports enabled; any nonzero value becomes VARIANT_TRUE (-1).
    if (value == kUnset)
      value = RegReadDword(
          HKEY_LOCAL_MACHINE,
          u"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\" + name,
          u"EnableFirewall", 1, KEY_WOW64_64KEY);
    *enabled = value != 0 ? -1 : 0;
    return S_OK;
  }

 private:
  NetFwProfileType type_;
};

class Policy final : public INetFwPolicy {
 public:
  HRESULT get_CurrentProfile(std::shared_ptr<INetFwProfile>* profile) override {
    if (!profile) return E_POINTER;
    *profile = std::make_shared<Profile>(NetFwProfileType::kStandard);
    return S_OK;
  }
};

class Manager final : public INetFwMgr {
 public:
  HRESULT get_LocalPolicy(std::shared_ptr<INetFwPolicy>* policy) override {
    if (!policy) return E_POINTER;
    *policy = std::make_shared<Policy>();
    return S_OK;
  }
};

}  // namespace

HRESULT CreateFirewallManager(std::shared_ptr<INetFwMgr>* manager) {
  if (!manager) return E_POINTER;
  *manager = std::make_shared<Manager>();
  return S_OK;
}

}  // namespace Kavrel::Platform
