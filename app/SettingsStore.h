// The user's settings: HKEY_CURRENT_USER\Software\<registry key>\<application>\<section>,
// integers as REG_DWORD and strings as REG_SZ, read with the caller's default when
// missing (the application framework's profile functions).
#pragma once

#include <mutex>

#include "platform/kernel/WinTypes.h"

namespace Kavrel {

// The section the page and the program keep their settings in, and its keys.
inline constexpr Platform::WCHAR kSettingsSection[] = u"Settings";
inline constexpr Platform::WCHAR kSettingConfigUrl[] = u"ConfigUrl";
inline constexpr Platform::WCHAR kSettingCloseType[] = u"CloseType";
inline constexpr Platform::WCHAR kSettingLastTime[] = u"lasttime";
inline constexpr Platform::WCHAR kSettingAutoCheckUpdate[] = u"AutoCheckUpdate";
inline constexpr Platform::WCHAR kSettingBootStart[] = u"boot_start";
inline constexpr Platform::WCHAR kSettingUpdateTime[] = u"update_time";
inline constexpr Platform::WCHAR kSettingIsFirstStart[] = u"IsFirstStart";
inline constexpr Platform::WCHAR kSettingUserType[] = u"usertype";
inline constexpr Platform::WCHAR kSettingKeyType[] = u"keytype";
inline constexpr Platform::WCHAR kSettingUserChoice[] = u"userchoice";

// The maker's key: the settings of this program live in HKCU\Software\Kavrel\<the
// executable's base name>, HKCU\Software\Kavrel\Tarnvik for Tarnvik.exe.
inline constexpr Platform::WCHAR kRegistryKeyName[] = u"Kavrel";

// The application name of a program file: its file name without the folder and without
// an ".exe" ending (any letter case).
Platform::WString ExecutableBaseName(Platform::WStringView programPath);

class SettingsStore {
 public:
  SettingsStore(Platform::WStringView registryKey, Platform::WStringView application);

  // Moves the store below HKCU\Software\<registryKey> (start-up fixes it to "Kavrel").
  void SetRegistryKey(Platform::WStringView registryKey);
  // Software\<registry key>\<application>
  Platform::WString ApplicationKey() const;

  // The REG_DWORD `entry` as a signed integer; `fallback` when it is missing or of
  // another type.
  int GetProfileInt(Platform::WStringView section, Platform::WStringView entry, int fallback) const;
  // The REG_SZ `entry`; `fallback` when it is missing or of another type.
  Platform::WString GetProfileString(Platform::WStringView section, Platform::WStringView entry,
                                     Platform::WStringView fallback) const;
  // Create the section when needed. ERROR_SUCCESS or the registry's error.
  Platform::LSTATUS WriteProfileInt(Platform::WStringView section, Platform::WStringView entry, int value);
  Platform::LSTATUS WriteProfileString(Platform::WStringView section, Platform::WStringView entry,
                                       Platform::WStringView value);

 private:
  Platform::WString SectionKey(Platform::WStringView section) const;

  mutable std::mutex m_lock;  // guards the names only; the registry is safe by itself
  Platform::WString m_registryKey;
  Platform::WString m_application;
};

// The store of this program (HKCU\Software\Kavrel\<executable's base name>).
SettingsStore& Settings();

}  // namespace Kavrel
