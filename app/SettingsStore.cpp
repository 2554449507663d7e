/*
 * Profile-style reads and writes map onto HKEY_CURRENT_USER values. Each call rebuilds the full
 * section path from the two stored names, then hands the work to the registry helpers.
 * SetRegistryKey can change the names at run time, and Settings() gives one store named after the
 * running executable.
 */
#include "app/SettingsStore.h"

#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"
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
  // The path is built while the lock is held, so a concurrent SetRegistryKey never produces a
  // half-changed path.
  return u"Software\\" + m_registryKey + u"\\" + m_application;
}

WString SettingsStore::SectionKey(WStringView section) const {
  return ApplicationKey() + u"\\" + WString(section);
}

int SettingsStore::GetProfileInt(WStringView section, WStringView entry, int fallback) const {
  // The value is kept as its DWORD bit pattern, so -1 is written as 0xFFFFFFFF and reads back as
  // -1.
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

WString ExecutableBaseName(WStringView programPath) {
  const std::size_t slash = programPath.find_last_of(u"\\/");
  WStringView name = slash == WStringView::npos ? programPath : programPath.substr(slash + 1);
  constexpr WStringView kExe = u".exe";
  // The name must be longer than the suffix: "x.EXE" gives "x", but ".exe" stays ".exe".
  if (name.size() > kExe.size() && EqualsNoCase(name.substr(name.size() - kExe.size()), kExe))
    name.remove_suffix(kExe.size());
  return WString(name);
}

SettingsStore& Settings() {
  // The store is built once, on the first call; it takes its application name from the module path
  // at that moment.
  static SettingsStore store(kRegistryKeyName, ExecutableBaseName(ModuleFileName()));
  return store;
}

}  // namespace Kavrel
