// The Automatic Updates object (Microsoft.Update.AutoUpdate, IAutomaticUpdates) and its
// settings' notification level, read where Windows keeps it: the group policy under
// HKLM\SOFTWARE\Policies\Microsoft\Windows\WindowsUpdate\AU (NoAutoUpdate 1 disables;
// AUOptions 2 to 4 set the level) wins over the computer's own setting AUOptions under
// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\WindowsUpdate\Auto Update. Nothing set
// is "not configured".
#pragma once

#include <memory>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

enum AutomaticUpdatesNotificationLevel : LONG {
  aunlNotConfigured = 0,
  aunlDisabled = 1,
  aunlNotifyBeforeDownload = 2,
  aunlNotifyBeforeInstallation = 3,
  aunlScheduledInstallation = 4,
};

class IAutomaticUpdatesSettings {
 public:
  virtual ~IAutomaticUpdatesSettings() = default;
  virtual HRESULT get_NotificationLevel(AutomaticUpdatesNotificationLevel* level) = 0;
};

class IAutomaticUpdates {
 public:
  virtual ~IAutomaticUpdates() = default;
  virtual HRESULT get_Settings(std::shared_ptr<IAutomaticUpdatesSettings>* settings) = 0;
};

// CoCreateInstance of {BFE18E9C-6D87-4450-B37C-E02F0B373803}.
HRESULT CreateAutomaticUpdates(std::shared_ptr<IAutomaticUpdates>* updates);

}  // namespace Kavrel::Platform
