// WMI as the program queries it: a locator connects to a namespace, the namespace runs
// a WQL query (SELECT * | properties FROM class [WHERE property = literal [AND ...]])
// and hands back an enumerator of class objects whose properties are read by name
// (compared without case, as WMI does). The classes answer from where Windows keeps
// their facts: Win32_Processor, Win32_BIOS and Win32_ComputerSystemProduct from this
// real machine (/proc/cpuinfo, the processor's CPUID, DMI in /sys/class/dmi/id where it
// exists, empty strings where it does not); the Security Center's AntiVirusProduct,
// AntiSpywareProduct and FirewallProduct from the emulated computer's registry
// (HKLM\SOFTWARE\Microsoft\Security Center\Provider\{Av,As,Fw}\<guid>: DISPLAYNAME,
// STATE, PRODUCTEXE, REPORTINGEXE, COMPANYNAME, VERSIONNUMBER). root\SecurityCenter2
// exists on client Windows from Vista SP1 on, root\SecurityCenter on XP SP2 and later
// clients, following the machine's version profile.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

// Result codes.
constexpr HRESULT WBEM_S_NO_ERROR = 0;
constexpr HRESULT WBEM_S_FALSE = 1;
constexpr HRESULT WBEM_E_FAILED = static_cast<HRESULT>(0x80041001u);
constexpr HRESULT WBEM_E_NOT_FOUND = static_cast<HRESULT>(0x80041002u);
constexpr HRESULT WBEM_E_INVALID_PARAMETER = static_cast<HRESULT>(0x80041008u);
constexpr HRESULT WBEM_E_INVALID_NAMESPACE = static_cast<HRESULT>(0x8004100Eu);
constexpr HRESULT WBEM_E_INVALID_CLASS = static_cast<HRESULT>(0x80041010u);
constexpr HRESULT WBEM_E_INVALID_QUERY = static_cast<HRESULT>(0x80041017u);
constexpr HRESULT WBEM_E_INVALID_QUERY_TYPE = static_cast<HRESULT>(0x80041018u);
constexpr HRESULT RPC_E_TOO_LATE = static_cast<HRESULT>(0x80010119u);
constexpr long WBEM_INFINITE = -1;

// The value types a property may have (the VARIANT types WMI uses).
namespace WbemType {
constexpr WORD kNull = 1;
constexpr WORD kI2 = 2;
constexpr WORD kI4 = 3;
constexpr WORD kBstr = 8;
constexpr WORD kBool = 11;
constexpr WORD kI1 = 16;
constexpr WORD kUI1 = 17;
constexpr WORD kUI2 = 18;
constexpr WORD kUI4 = 19;
constexpr WORD kI8 = 20;
constexpr WORD kUI8 = 21;
constexpr WORD kInt = 22;
}  // namespace WbemType

// One property value: the integer types in `integer` (sign-extended or zero-extended as
// their type says), text in `text`, VT_BOOL as -1 / 0 in `integer`.
struct WbemValue {
  WORD vt = WbemType::kNull;
  std::int64_t integer = 0;
  WString text;

  static WbemValue Text(WString t) { return {WbemType::kBstr, 0, std::move(t)}; }
  static WbemValue UInt32(DWORD v) { return {WbemType::kUI4, static_cast<std::int64_t>(v), {}}; }
  static WbemValue Bool(bool v) { return {WbemType::kBool, v ? -1 : 0, {}}; }
};

class IWbemClassObject {
 public:
  virtual ~IWbemClassObject() = default;
  // The property's value; WBEM_E_NOT_FOUND for a property the object does not have (or
  // the query did not select).
  virtual HRESULT Get(const WCHAR* name, long flags, WbemValue* value) = 0;
};

class IEnumWbemClassObject {
 public:
  virtual ~IEnumWbemClassObject() = default;
  // Up to `count` objects: WBEM_S_NO_ERROR when all came, WBEM_S_FALSE when fewer (none
  // at the end).
  virtual HRESULT Next(long timeout, ULONG count, std::shared_ptr<IWbemClassObject>* objects,
                       ULONG* returned) = 0;
};

class IWbemServices {
 public:
  virtual ~IWbemServices() = default;
  // `language` must be "WQL" (WBEM_E_INVALID_QUERY_TYPE otherwise); an unknown class is
  // WBEM_E_INVALID_CLASS, a malformed query or an unknown property WBEM_E_INVALID_QUERY.
  virtual HRESULT ExecQuery(const WCHAR* language, const WCHAR* query, long flags, void* context,
                            std::shared_ptr<IEnumWbemClassObject>* result) = 0;
};

class IWbemLocator {
 public:
  virtual ~IWbemLocator() = default;
  // "root\cimv2", "root\SecurityCenter2", "root\SecurityCenter" (without case, with an
  // optional "\\.\" in front); WBEM_E_INVALID_NAMESPACE for others.
  virtual HRESULT ConnectServer(const WCHAR* nameSpace, const WCHAR* user, const WCHAR* password,
                                const WCHAR* locale, long flags, const WCHAR* authority, void* context,
                                std::shared_ptr<IWbemServices>* services) = 0;
};

// CoCreateInstance(CLSID_WbemLocator {4590F811-1D3A-11D0-891F-00AA004B2E24}).
HRESULT CreateWbemLocator(std::shared_ptr<IWbemLocator>* locator);

// CoInitializeSecurity: S_OK the first time in the process, RPC_E_TOO_LATE after.
HRESULT CoInitializeSecurity();

}  // namespace Kavrel::Platform
