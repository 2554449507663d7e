// The Windows registry of the emulated computer: the Win32 registry functions with
// Windows' flags, views (WOW64) and result codes.
#pragma once

#include <chrono>
#include <optional>

#include <cstdint>
#include <memory>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

struct HKEY__;
using HKEY = HKEY__*;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002});
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(std::uintptr_t{0x80000003});
inline HKEY const HKEY_CURRENT_CONFIG = reinterpret_cast<HKEY>(std::uintptr_t{0x80000005});

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Access rights (REGSAM).
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM DELETE_ = 0x10000;
constexpr REGSAM READ_CONTROL = 0x20000;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;

// RegCreateKeyEx options and dispositions.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// One registry implementation serves the process; tests may substitute their own.
class IRegistry {
 public:
  virtual ~IRegistry() = default;

  // An empty subKey opens a new handle to `key` itself.
  virtual LSTATUS OpenKeyEx(HKEY key, WStringView subKey, DWORD options, REGSAM sam, HKEY* result) = 0;
  virtual LSTATUS CreateKeyEx(HKEY key, WStringView subKey, DWORD options, REGSAM sam, HKEY* result,
                              DWORD* disposition) = 0;
  virtual LSTATUS CloseKey(HKEY key) = 0;

  // As RegQueryValueExW: data may be null to ask for the size; a short buffer gives
  // ERROR_MORE_DATA with the size needed in *cbData. The empty name is the default value.
  virtual LSTATUS QueryValueEx(HKEY key, WStringView valueName, DWORD* type, BYTE* data, DWORD* cbData) = 0;
  virtual LSTATUS SetValueEx(HKEY key, WStringView valueName, DWORD type, const BYTE* data, DWORD cbData) = 0;
  virtual LSTATUS DeleteValue(HKEY key, WStringView valueName) = 0;

  // RegDeleteKeyEx: fails with ERROR_ACCESS_DENIED while the key has subkeys.
  virtual LSTATUS DeleteKeyEx(HKEY key, WStringView subKey, REGSAM sam) = 0;
  // RegDeleteTree: the key's subkeys and values, and the key itself when subKey is not empty.
  virtual LSTATUS DeleteTree(HKEY key, WStringView subKey) = 0;

  // Enumeration; cchName in characters without the terminator (on input: buffer size
  // with it). ERROR_NO_MORE_ITEMS past the end.
  virtual LSTATUS EnumKeyEx(HKEY key, DWORD index, WCHAR* name, DWORD* cchName) = 0;
  virtual LSTATUS EnumValue(HKEY key, DWORD index, WCHAR* name, DWORD* cchName, DWORD* type, BYTE* data,
                            DWORD* cbData) = 0;
  // Lengths in characters without the terminator, maxValueLen in bytes; lastWriteTime is
  // a FILETIME (100 ns units since 1601). Any output may be null.
  virtual LSTATUS QueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLen, DWORD* values,
                               DWORD* maxValueNameLen, DWORD* maxValueLen, QWORD* lastWriteTime) = 0;
};

// The registry of the current machine root (reopened when the machine changes); keep
// the pointer for the call, not longer.
std::shared_ptr<IRegistry> Registry();
// Tests substitute a registry (nullptr: back to the machine's own).
void SetRegistry(std::shared_ptr<IRegistry> registry);

class MachineRoot;

struct RegistryOptions {
  // How long a call waits for another process's lock on registry.db before it fails
  // with ERROR_CANTREAD or ERROR_CANTWRITE.
  int busyTimeoutMs = 30000;
};

// The calling thread waits at most `limit` for another process's lock on registry.db
// (instead of the registry's own busy time-out); a call that would wait longer fails
// with ERROR_CANTREAD or ERROR_CANTWRITE. For the window thread, which must not freeze
// while another program holds the registry. nullopt: the registry's own time-out again.
void SetThreadRegistryWaitLimit(std::optional<std::chrono::milliseconds> limit);
std::optional<std::chrono::milliseconds> ThreadRegistryWaitLimit();

// A registry of its own on `machine` (registry.db in its root; created and seeded on
// first use), independent of the process-wide one: for tools and tests. A database that
// cannot be used makes every call fail with ERROR_BADDB, ERROR_CANTOPEN, ERROR_CANTREAD
// or ERROR_CANTWRITE; each call tries to open it again.
std::shared_ptr<IRegistry> OpenMachineRegistry(const MachineRoot& machine,
                                               const RegistryOptions& options = {});

// The Win32 names, forwarding to Registry()-> A null subKey or valueName means "" (the key
// itself, the default value), except for RegDeleteKey(Ex)W, where it is
// ERROR_INVALID_PARAMETER as on Windows.
LSTATUS RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD options, REGSAM sam, HKEY* result);
LSTATUS RegCreateKeyExW(HKEY key, const WCHAR* subKey, DWORD reserved, WCHAR* cls, DWORD options, REGSAM sam,
                        const void* security, HKEY* result, DWORD* disposition);
LSTATUS RegCloseKey(HKEY key);
LSTATUS RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* cbData);
LSTATUS RegSetValueExW(HKEY key, const WCHAR* valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD cbData);
LSTATUS RegDeleteValueW(HKEY key, const WCHAR* valueName);
LSTATUS RegDeleteKeyExW(HKEY key, const WCHAR* subKey, REGSAM sam, DWORD reserved);
LSTATUS RegDeleteKeyW(HKEY key, const WCHAR* subKey);
LSTATUS RegDeleteTreeW(HKEY key, const WCHAR* subKey);
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, WCHAR* name, DWORD* cchName, DWORD* reserved, WCHAR* cls,
                      DWORD* cchClass, void* lastWriteTime);
LSTATUS RegEnumValueW(HKEY key, DWORD index, WCHAR* name, DWORD* cchName, DWORD* reserved, DWORD* type,
                      BYTE* data, DWORD* cbData);
LSTATUS RegQueryInfoKeyW(HKEY key, WCHAR* cls, DWORD* cchClass, DWORD* reserved, DWORD* subKeys,
                         DWORD* maxSubKeyLen, DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen,
                         DWORD* maxValueLen, DWORD* securityDescriptor, void* lastWriteTime);

// The ANSI forms: names and string data (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) in the ANSI
// code page (936); sizes of string data are then ANSI bytes.
LSTATUS RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM sam, HKEY* result);
LSTATUS RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* cbData);

}  // namespace Kavrel::Platform
