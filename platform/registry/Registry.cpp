/*
 * Routes the Win32 registry entry points to one IRegistry, fetched anew for every call from a
 * holder that opens the current machine's registry again when the machine changes, or hands out a
 * registry substituted for tests. The W functions turn a null name into an empty view, forward the
 * call, and trace the call's name and status. The A functions convert names from code page 936 and
 * convert string data back into it. Class names and security descriptors are not kept and come
 * back empty or zero.
 */
#include "platform/registry/Registry.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/kernel/MachineRoot.h"
#include "platform/kernel/ServiceHolder.h"
#include "platform/kernel/Trace.h"
#include "platform/registry/RegistryTrace.h"
#include "platform/kernel/Text.h"

namespace Kavrel::Platform {
namespace {

std::shared_ptr<IRegistry> OpenCurrentMachineRegistry() { return OpenMachineRegistry(*Machine()); }

// The machine's registry, reopened when the machine root changes.
ServiceHolder<IRegistry>& Holder() {
  // Created on the first call and never deleted, so registry calls made while statics are
  // destroyed at exit still find it.
  static auto* holder = new ServiceHolder<IRegistry>(&OpenCurrentMachineRegistry, &MachineGeneration);
  return *holder;
}

// The registry for this call; the caller holds it for the call's duration, so a machine
// switch on another thread cannot pull it away mid-call.
std::shared_ptr<IRegistry> Current() { return Holder().Get(); }

// A null pointer becomes the empty view, which the registry reads as the key itself or the default
// value; otherwise the view runs to the string's terminating zero.
WStringView View(const WCHAR* s) { return s ? WStringView(s) : WStringView(); }

// Names only: the data of values never goes to a trace line.
#define TRACE_REG(call, key, name, status)                                                          \
  KAVREL_TRACE(registry, "%s(%s, \"%s\") -> %ld", call, KeyTraceText(key).c_str(), Utf16ToUtf8(View(name)).c_str(), \
               static_cast<long>(status))

}  // namespace

// Example: HKEY_LOCAL_MACHINE prints as HKLM, HKEY_CURRENT_CONFIG (0x80000005) falls through to
// the hex branch, and a null key prints as 0, since %#lx adds the 0x prefix only to nonzero
// values.
std::string KeyTraceText(HKEY key) {
  const auto value = reinterpret_cast<std::uintptr_t>(key);
  switch (value) {
    case 0x80000000: return "HKCR";
    case 0x80000001: return "HKCU";
    case 0x80000002: return "HKLM";
    case 0x80000003: return "HKU";
    default: {
      char text[24];
      std::snprintf(text, sizeof text, "%#lx", static_cast<unsigned long>(value));
      return text;
    }
  }
}

std::shared_ptr<IRegistry> Registry() { return Current(); }

namespace {
// Each thread keeps its own limit, which is empty until it is set.
thread_local std::optional<std::chrono::milliseconds> t_waitLimit;
}  // namespace

void SetThreadRegistryWaitLimit(std::optional<std::chrono::milliseconds> limit) { t_waitLimit = limit; }
std::optional<std::chrono::milliseconds> ThreadRegistryWaitLimit() { return t_waitLimit; }

void SetRegistry(std::shared_ptr<IRegistry> registry) { Holder().Substitute(std::move(registry)); }

LSTATUS RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD options, REGSAM sam, HKEY* result) {
  const LSTATUS status = Current()->OpenKeyEx(key, View(subKey), options, sam, result);
  TRACE_REG("RegOpenKeyExW", key, subKey, status);
  return status;
}

LSTATUS RegCreateKeyExW(HKEY key, const WCHAR* subKey, DWORD reserved, WCHAR* cls, DWORD options, REGSAM sam,
                        const void* security, HKEY* result, DWORD* disposition) {
  const LSTATUS status = Current()->CreateKeyEx(key, View(subKey), options, sam, result, disposition);
  TRACE_REG("RegCreateKeyExW", key, subKey, status);
  return status;
}

LSTATUS RegCloseKey(HKEY key) { return Current()->CloseKey(key); }

LSTATUS RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* cbData) {
  // A non-null reserved argument fails before the registry is reached, so no trace line is
  // written.
  if (reserved) return ERROR_INVALID_PARAMETER;
  const LSTATUS status = Current()->QueryValueEx(key, View(valueName), type, data, cbData);
  TRACE_REG("RegQueryValueExW", key, valueName, status);
  return status;
}

LSTATUS RegSetValueExW(HKEY key, const WCHAR* valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD cbData) {
  const LSTATUS status = Current()->SetValueEx(key, View(valueName), type, data, cbData);
  TRACE_REG("RegSetValueExW", key, valueName, status);
  return status;
}

LSTATUS RegDeleteValueW(HKEY key, const WCHAR* valueName) {
  const LSTATUS status = Current()->DeleteValue(key, View(valueName));
  TRACE_REG("RegDeleteValueW", key, valueName, status);
  return status;
}

// The subKey pointer becomes a view that runs to its terminator; these two delete calls write no
// trace line.
LSTATUS RegDeleteKeyExW(HKEY key, const WCHAR* subKey, REGSAM sam, DWORD reserved) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return Current()->DeleteKeyEx(key, subKey, sam);
}

// A sam of 0 carries no view bits, so the key is looked up in the handle's own view.
LSTATUS RegDeleteKeyW(HKEY key, const WCHAR* subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return Current()->DeleteKeyEx(key, subKey, 0);
}

LSTATUS RegDeleteTreeW(HKEY key, const WCHAR* subKey) {
  const LSTATUS status = Current()->DeleteTree(key, View(subKey));
  TRACE_REG("RegDeleteTreeW", key, subKey, status);
  return status;
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, WCHAR* name, DWORD* cchName, DWORD* reserved, WCHAR* cls,
                      DWORD* cchClass, void* lastWriteTime) {
  // Held in a local so that the enumeration and the lookup of the write time both go to the same
  // registry, even if another thread switches machines meanwhile.
  const auto registry = Current();
  const LSTATUS status = registry->EnumKeyEx(key, index, name, cchName);
  if (status != ERROR_SUCCESS) return status;
  // Key classes are not kept: every key has the empty one.
  if (cls && cchClass && *cchClass) cls[0] = 0;
  if (cchClass) *cchClass = 0;
  if (lastWriteTime) {
    QWORD written = 0;
    HKEY subKey = nullptr;
    // *cchName now holds the name's length without its terminator. The subkey is opened again only
    // to read its write time; if that fails, the time stays 0.
    if (registry->OpenKeyEx(key, WStringView(name, *cchName), 0, KEY_QUERY_VALUE, &subKey) == ERROR_SUCCESS) {
      registry->QueryInfoKey(subKey, nullptr, nullptr, nullptr, nullptr, nullptr, &written);
      registry->CloseKey(subKey);
    }
    // Copied byte by byte because lastWriteTime is untyped and may not be aligned for a QWORD.
    std::memcpy(lastWriteTime, &written, sizeof(written));
  }
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, WCHAR* name, DWORD* cchName, DWORD* reserved, DWORD* type,
                      BYTE* data, DWORD* cbData) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  return Current()->EnumValue(key, index, name, cchName, type, data, cbData);
}

LSTATUS RegQueryInfoKeyW(HKEY key, WCHAR* cls, DWORD* cchClass, DWORD* reserved, DWORD* subKeys,
                         DWORD* maxSubKeyLen, DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen,
                         DWORD* maxValueLen, DWORD* securityDescriptor, void* lastWriteTime) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  QWORD written = 0;
  const LSTATUS status = Current()->QueryInfoKey(key, subKeys, maxSubKeyLen, values, maxValueNameLen,
                                                 maxValueLen, lastWriteTime ? &written : nullptr);
  if (status != ERROR_SUCCESS) return status;
  if (cls && cchClass && *cchClass) cls[0] = 0;
  if (cchClass) *cchClass = 0;
  if (maxClassLen) *maxClassLen = 0;
  if (securityDescriptor) *securityDescriptor = 0;
  if (lastWriteTime) std::memcpy(lastWriteTime, &written, sizeof(written));
  return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM sam, HKEY* result) {
  return Current()->OpenKeyEx(key, subKey ? Cp936ToUtf16(subKey) : WString(), options, sam, result);
}

LSTATUS RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* cbData) {
  if (reserved || (data && !cbData)) return ERROR_INVALID_PARAMETER;
  const auto registry = Current();
  const WString name = valueName ? Cp936ToUtf16(valueName) : WString();
  DWORD storedType = 0;
  std::vector<BYTE> bytes;
  LSTATUS status;
  // The first query gets the size and the second gets the data. If a writer enlarged the value in
  // between, the second query gives ERROR_MORE_DATA with the new size and the loop tries again.
  do {  // again when another writer made the value larger in between
    DWORD size = 0;
    // Any nonzero status from the size query ends the call here.
    if ((status = registry->QueryValueEx(key, name, &storedType, nullptr, &size))) return status;
    bytes.resize(size);
    status = registry->QueryValueEx(key, name, &storedType, bytes.data(), &size);
    bytes.resize(size);
  } while (status == ERROR_MORE_DATA);
  if (status) return status;
  // String data is stored as little-endian UTF-16. Halving the size drops an odd trailing byte,
  // and every unit, including any stored terminators, goes through the conversion.
  if (storedType == REG_SZ || storedType == REG_EXPAND_SZ || storedType == REG_MULTI_SZ) {
    WString text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<WCHAR>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    const std::string ansi = Utf16ToCp936(text);
    bytes.assign(ansi.begin(), ansi.end());
  }
  // From here, size counts ANSI bytes for string types, so the size reported can differ from what
  // the W form reports for the same value.
  const DWORD size = static_cast<DWORD>(bytes.size());
  if (data) {
    // A short buffer gets back the size needed and the type, and its contents are left as they
    // were.
    if (*cbData < size) {
      *cbData = size;
      if (type) *type = storedType;
      return ERROR_MORE_DATA;
    }
    if (size) std::memcpy(data, bytes.data(), size);
  }
  if (cbData) *cbData = size;
  if (type) *type = storedType;
  return ERROR_SUCCESS;
}

}  // namespace Kavrel::Platform
