// The Security Center's products, kept by Windows under
// HKLM\SOFTWARE\Microsoft\Security Center\Provider\{Av,As,Fw}\<instance guid>. A
// product's STATE is its productState as stored: a REG_DWORD normally; a value of
// another type comes through with that type (a REG_SZ as a string), as a damaged
// registration reads on Windows.
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/wmi/WmiClasses.h"

namespace Kavrel::Platform {
namespace {

constexpr WCHAR kProviders[] = u"SOFTWARE\\Microsoft\\Security Center\\Provider\\";

std::vector<WString> Subkeys(HKEY key) {
  std::vector<WString> names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

// The value as WMI would carry it; a missing value is VT_NULL.
WbemValue ReadValue(HKEY key, const WCHAR* name) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
  std::vector<BYTE> data(size + sizeof(WCHAR), 0);
  if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return {};
  if (type == REG_DWORD && size == 4) {
    const DWORD v = DWORD{data[0]} | (DWORD{data[1]} << 8) | (DWORD{data[2]} << 16) | (DWORD{data[3]} << 24);
    return WbemValue::UInt32(v);
  }
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    WString text(reinterpret_cast<const WCHAR*>(data.data()), size / sizeof(WCHAR));
    text.resize(WStringView(text.c_str()).size());
    return WbemValue::Text(std::move(text));
  }
  return {};
}

WString TextOf(const WbemValue& v) { return v.vt == WbemType::kBstr ? v.text : WString(); }

// The products of one kind ("Av", "As", "Fw"), each as `make` shapes it.
template <typename Make>
std::vector<WmiInstance> Products(const WCHAR* kind, Make make) {
  HKEY root = nullptr;
  const WString path = WString(kProviders) + kind;
  std::vector<WmiInstance> out;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &root) != ERROR_SUCCESS)
    return out;
  for (const WString& guid : Subkeys(root)) {
    HKEY product = nullptr;
    if (RegOpenKeyExW(root, guid.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &product) != ERROR_SUCCESS) continue;
    out.push_back(make(guid, product));
    RegCloseKey(product);
  }
  RegCloseKey(root);
  return out;
}

// Security Center 2: the state word as stored.
WmiInstance ProductV2(const WString& guid, HKEY key) {
  return {{u"instanceGuid", WbemValue::Text(guid)},
          {u"displayName", WbemValue::Text(TextOf(ReadValue(key, u"DISPLAYNAME")))},
          {u"productState", ReadValue(key, u"STATE")},
          {u"pathToSignedProductExe", WbemValue::Text(TextOf(ReadValue(key, u"PRODUCTEXE")))},
          {u"pathToSignedReportingExe", WbemValue::Text(TextOf(ReadValue(key, u"REPORTINGEXE")))}};
}

// The older Security Center has booleans where the state word has bits: on (0x1000)
// and signatures up to date (low byte 0).
bool StateBit(HKEY key, bool enabled) {
  const WbemValue state = ReadValue(key, u"STATE");
  if (state.vt != WbemType::kUI4) return false;
  return enabled ? (state.integer & 0x1000) != 0 : (state.integer & 0xFF) == 0;
}

WmiInstance AntiVirusV1(const WString& guid, HKEY key) {
  return {{u"instanceGuid", WbemValue::Text(guid)},
          {u"displayName", WbemValue::Text(TextOf(ReadValue(key, u"DISPLAYNAME")))},
          {u"companyName", WbemValue::Text(TextOf(ReadValue(key, u"COMPANYNAME")))},
          {u"versionNumber", WbemValue::Text(TextOf(ReadValue(key, u"VERSIONNUMBER")))},
          {u"onAccessScanningEnabled", WbemValue::Bool(StateBit(key, true))},
          {u"productUptoDate", WbemValue::Bool(StateBit(key, false))}};
}

WmiInstance FirewallV1(const WString& guid, HKEY key) {
  return {{u"instanceGuid", WbemValue::Text(guid)},
          {u"displayName", WbemValue::Text(TextOf(ReadValue(key, u"DISPLAYNAME")))},
          {u"companyName", WbemValue::Text(TextOf(ReadValue(key, u"COMPANYNAME")))},
          {u"versionNumber", WbemValue::Text(TextOf(ReadValue(key, u"VERSIONNUMBER")))},
          {u"enabled", WbemValue::Bool(StateBit(key, true))}};
}

}  // namespace

std::vector<WmiClass> SecurityCenterClasses(WmiNamespace ns) {
  const std::vector<WString> v2 = {u"instanceGuid", u"displayName", u"productState",
                                   u"pathToSignedProductExe", u"pathToSignedReportingExe"};
  if (ns == WmiNamespace::kSecurityCenter2)
    return {{u"AntiVirusProduct", v2, [] { return Products(u"Av", &ProductV2); }},
            {u"AntiSpywareProduct", v2, [] { return Products(u"As", &ProductV2); }},
            {u"FirewallProduct", v2, [] { return Products(u"Fw", &ProductV2); }}};
  if (ns == WmiNamespace::kSecurityCenter)
    return {{u"AntiVirusProduct",
             {u"instanceGuid", u"displayName", u"companyName", u"versionNumber", u"onAccessScanningEnabled",
              u"productUptoDate"},
             [] { return Products(u"Av", &AntiVirusV1); }},
            {u"FirewallProduct",
             {u"instanceGuid", u"displayName", u"companyName", u"versionNumber", u"enabled"},
             [] { return Products(u"Fw", &FirewallV1); }}};
  return {};
}

}  // namespace Kavrel::Platform
