/*
 * Reports the Automatic Updates notification level from registry values. It checks policy
 * NoAutoUpdate first, then policy AUOptions, then the settings key's AUOptions, and otherwise
 * answers not configured. get_Settings builds a fresh Settings on each call and nothing is cached,
 * so every query reads the registry again.
 */
#include "platform/registry/RegistryValues.h"
#include "platform/wuapi/AutomaticUpdates.h"

namespace Kavrel::Platform {
namespace {

// Default for a missing AUOptions; it is above 4, so LevelOf rejects it and the lookup falls
// through to the next source.
constexpr DWORD kUnset = 0xFFFFFFFFu;
constexpr WCHAR kPolicy[] = u"SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU";
constexpr WCHAR kSetting[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update";

// AUOptions as a level; 5 ("the administrator chooses") and unknown values leave it to
// the next place.
bool LevelOf(DWORD options, AutomaticUpdatesNotificationLevel* level) {
  if (options < 1 || options > 4) return false;
  *level = static_cast<AutomaticUpdatesNotificationLevel>(options);
  return true;
}

class Settings final : public IAutomaticUpdatesSettings {
 public:
  HRESULT get_NotificationLevel(AutomaticUpdatesNotificationLevel* level) override {
    if (!level) return E_POINTER;
    // Only the value 1 disables updates; any other value, including the default 0 when absent,
    // moves on to AUOptions.
    if (RegReadDword(HKEY_LOCAL_MACHINE, kPolicy, u"NoAutoUpdate", 0, KEY_WOW64_64KEY) == 1) {
      *level = aunlDisabled;
      return S_OK;
    }
    if (LevelOf(RegReadDword(HKEY_LOCAL_MACHINE, kPolicy, u"AUOptions", kUnset, KEY_WOW64_64KEY), level))
      return S_OK;
    if (LevelOf(RegReadDword(HKEY_LOCAL_MACHINE, kSetting, u"AUOptions", kUnset, KEY_WOW64_64KEY), level))
      return S_OK;
    *level = aunlNotConfigured;
    return S_OK;
  }
};

class Updates final : public IAutomaticUpdates {
 public:
  HRESULT get_Settings(std::shared_ptr<IAutomaticUpdatesSettings>* settings) override {
    if (!settings) return E_POINTER;
    *settings = std::make_shared<Settings>();
    return S_OK;
  }
};

}  // namespace

HRESULT CreateAutomaticUpdates(std::shared_ptr<IAutomaticUpdates>* updates) {
  if (!updates) return E_POINTER;
  *updates = std::make_shared<Updates>();
  return S_OK;
}

}  // namespace Kavrel::Platform
