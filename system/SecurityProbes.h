// What the computer tells of itself and its protection: processor and BIOS identity
// through WMI, the firewall and antivirus products registered with the Security Center,
// the Windows Firewall, and the automatic-update setting. Nothing is cached: every call
// asks the system again.
#pragma once

#include <vector>

#include "platform/kernel/WinTypes.h"

namespace Kavrel {

struct ProcessorInfo {
  Platform::WString Description;
  Platform::WString Manufacturer;
  Platform::WString Name;
  Platform::WString ProcessorId;
};

struct BiosInfo {
  Platform::WString Manufacturer;
  Platform::WString SerialNumber;
  Platform::WString Version;
};

struct FirewallProductInfo {
  bool enabled = false;
  Platform::WString companyName;
  Platform::WString displayName;
  Platform::WString versionNumber;
};

struct AntiVirusProductInfo {
  bool enabled = false;
  bool upToDate = false;
  Platform::WString displayName;
  Platform::WString companyName;
  Platform::WString versionNumber;
};

// Win32_Processor and Win32_BIOS of root\cimv2; with several instances the last one's
// values remain. E_POINTER without a record; else the first failing step's HRESULT.
Platform::HRESULT QueryProcessorInfo(ProcessorInfo* info);
Platform::HRESULT QueryBiosInfo(BiosInfo* info);

// The products of root\SecurityCenter2, else (when that namespace cannot be reached)
// root\SecurityCenter, each read by the namespace that answered. The list (optional) is
// cleared first.
Platform::HRESULT QueryFirewallProducts(std::vector<FirewallProductInfo>* products);
Platform::HRESULT QueryAntiVirusProducts(std::vector<AntiVirusProductInfo>* products);

// Whether the Windows Firewall is on in the current profile.
Platform::HRESULT IsWindowsFirewallEnabled(bool* enabled);

// True when automatic updates notify, download or install (level above 1); the level in
// *level when given. False on any failure.
bool GetAutoUpdateState(long* level = nullptr);

// The named checks built on them.
bool FirewallCheck();   // the Windows Firewall is on, else a registered firewall is on
bool AntiVirusCheck();  // a registered antivirus is on and up to date
bool WinUpdateCheck();  // GetAutoUpdateState

}  // namespace Kavrel
