// Internet Explorer's security zones in the manner of urlmon: the Internet security
// manager (which zone a URL belongs to, and the sites mapped to zones) and the zone
// manager (each zone's attributes and security-level templates).
//
// Everything lives where Windows keeps it, under
// HKCU|HKLM\Software\Microsoft\Windows\CurrentVersion\Internet Settings:
//   ZoneMap\Domains\<domain>[\<left part>]  DWORD per scheme ("http", "*") = zone;
//   ZoneMap\EscDomains\...                  the same for the hardened configuration;
//   ZoneMap\Ranges\<name>                   ":Range" (REG_SZ, "10.0.0.*") + scheme DWORDs;
//   ZoneMap\ProtocolDefaults                DWORD per scheme = zone of everything else;
//   Zones\<n>                               DisplayName, Description, Icon, MinLevel,
//                                           RecommendedLevel, CurrentLevel, Flags and the
//                                           URL-action policies ("1201" ...);
//   TemplatePolicies\<Low|MedLow|Medium|MedHigh|High>  the policies of each template.
// Reads take the current user's value first, then the machine's; writes go to the
// current user's keys. The objects are made per use, as COM objects would be.
#pragma once

#include <memory>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

// Zones (URLZONE).
constexpr DWORD URLZONE_INVALID = 0xFFFFFFFFu;
constexpr DWORD URLZONE_LOCAL_MACHINE = 0;
constexpr DWORD URLZONE_INTRANET = 1;
constexpr DWORD URLZONE_TRUSTED = 2;
constexpr DWORD URLZONE_INTERNET = 3;
constexpr DWORD URLZONE_UNTRUSTED = 4;
// OR'ed into the zone of SetZoneMapping: a mapping of the hardened configuration.
constexpr DWORD URLZONE_ESC_FLAG = 0x100;

// SetZoneMapping flags.
constexpr DWORD SZM_CREATE = 0;
constexpr DWORD SZM_DELETE = 1;

// Zone attribute flags (ZAFLAGS).
constexpr DWORD ZAFLAGS_CUSTOM_EDIT = 0x1;
constexpr DWORD ZAFLAGS_ADD_SITES = 0x2;
constexpr DWORD ZAFLAGS_REQUIRE_VERIFICATION = 0x4;
constexpr DWORD ZAFLAGS_SUPPORTS_VERIFICATION = 0x40;

// Security-level templates (URLTEMPLATE).
constexpr DWORD URLTEMPLATE_CUSTOM = 0;
constexpr DWORD URLTEMPLATE_LOW = 0x10000;
constexpr DWORD URLTEMPLATE_MEDLOW = 0x10500;
constexpr DWORD URLTEMPLATE_MEDIUM = 0x11000;
constexpr DWORD URLTEMPLATE_MEDHIGH = 0x11500;
constexpr DWORD URLTEMPLATE_HIGH = 0x12000;

constexpr DWORD MAX_PATH_ = 260;
constexpr DWORD MAX_ZONE_DESCRIPTION = 200;

// The zone manager's record of one zone: 1,460 bytes, laid out as Windows lays it out.
struct ZONEATTRIBUTES {
  ULONG cbSize;
  WCHAR szDisplayName[MAX_PATH_];
  WCHAR szDescription[MAX_ZONE_DESCRIPTION];
  WCHAR szIconPath[MAX_PATH_];
  DWORD dwTemplateMinLevel;
  DWORD dwTemplateRecommended;
  DWORD dwTemplateCurrentLevel;
  DWORD dwFlags;
};
static_assert(sizeof(ZONEATTRIBUTES) == 1460);

class IInternetSecurityManager {
 public:
  virtual ~IInternetSecurityManager() = default;
  // The zone of url (flags 0). S_OK with the zone; S_OK with URLZONE_INVALID for a
  // web URL without a host; E_INVALIDARG (zone URLZONE_INVALID) for an empty URL or
  // one without a scheme. zone null: E_POINTER.
  virtual HRESULT MapUrlToZone(const WCHAR* url, DWORD* zone, DWORD flags) = 0;
  // Maps the sites of pattern ("https://www.example.com", "*://*.example.com",
  // "http://10.0.0.1") to zone (SZM_CREATE) or removes that mapping (SZM_DELETE).
  //  HRESULT_FROM_WIN32(ERROR_FILE_EXISTS): the pattern is mapped to another zone;
  //  E_FAIL: it is already mapped to this zone, or (delete) not mapped to it;
  //  E_ACCESSDENIED: a site that is not https, into a zone that requires server
  //  verification;
  //  E_INVALIDARG: a pattern that is not a site ("ftp://*", a wildcard below the
  //  registrable domain), a zone beyond 4 or flags other than SZM_CREATE/SZM_DELETE.
  virtual HRESULT SetZoneMapping(DWORD zone, const WCHAR* pattern, DWORD flags) = 0;
};

class IInternetZoneManager {
 public:
  virtual ~IInternetZoneManager() = default;
  // E_INVALIDARG for a zone without a key, or a record whose cbSize is smaller than
  // ZONEATTRIBUTES (nothing is written then); E_POINTER for null.
  virtual HRESULT GetZoneAttributes(DWORD zone, ZONEATTRIBUTES* attributes) = 0;
  // Writes the seven values of the record to the current user's zone key.
  virtual HRESULT SetZoneAttributes(DWORD zone, const ZONEATTRIBUTES* attributes) = 0;
  // Copies the template's URL-action policies into the current user's zone key.
  // E_INVALIDARG for an unknown template or zone, or a template without policies.
  virtual HRESULT CopyTemplatePoliciesToZone(DWORD templateLevel, DWORD zone, DWORD reserved) = 0;
};

// The objects, as CoCreateInstance makes CLSID_InternetSecurityManager and
// CLSID_InternetZoneManager. Null only when a test has taken them away.
std::unique_ptr<IInternetSecurityManager> CreateInternetSecurityManager();
std::unique_ptr<IInternetZoneManager> CreateInternetZoneManager();

// Tests: whether the objects can be made (false: both creators answer null, as on a
// computer where the classes are not registered).
void SetZoneObjectsAvailableForTesting(bool available);

}  // namespace Kavrel::Platform
