#include "app/SettingsStore.h"

#include "platform/registry/Registry.h"
#include "platform/registry/RegistryValues.h"

namespace Kavrel {

using namespace Platform;

SettingsStore::SettingsStore(WStringView registryKey, WStringView application)
    : m_registryKey(registryKey), m_application(application) {}

void SettingsStore::SetRegistryKey(WStringView registryKey) {
  std::lock_guard lock(m_lock);
  m_registryKey = WString(registryKey);
}

WString SettingsStore::ApplicationKey() const {
  std::lock_guard lock(m_lock);
  return u"Software\\" + m_registryKey + u"\\" + m_application;
}

WString SettingsStore::SectionKey(WStringView section) const {
  return ApplicationKey() + u"\\" + WString(section);
}

int SettingsStore::GetProfileInt(WStringView section, WStringView entry, int fallback) const {
  return static_cast<int>(
      RegReadDword(HKEY_CURRENT_USER, SectionKey(section), entry, static_cast<DWORD>(fallback)));
}

WString SettingsStore::GetProfileString(WStringView section, WStringView entry, WStringView fallback) const {
  return RegReadString(HKEY_CURRENT_USER, SectionKey(section), entry, fallback);
}

LSTATUS SettingsStore::WriteProfileInt(WStringView section, WStringView entry, int value) {
  return RegWriteDword(HKEY_CURRENT_USER, SectionKey(section), entry, static_cast<DWORD>(value));
}

LSTATUS SettingsStore::WriteProfileString(WStringView section, WStringView entry, WStringView value) {
  return RegWriteString(HKEY_CURRENT_USER, SectionKey(section), entry, value);
}

SettingsStore& Settings() {
  static SettingsStore store(kRegistryKeyName, kApplicationName);
  return store;
}

}  // namespace Kavrel
