/*
 * Resolves optional kernel32 functions at run time through GetProcFromModule and uses them for the
 * Vista test, the WOW64 test and the file-system redirection switch. DisableFsRedirection and
 * RevertFsRedirection share g_savedRedirection, so each disable must be reverted before the next
 * disable.
 */
#include "system/SystemFunctions.h"

namespace Kavrel {

using namespace Platform;

namespace {
// The value the last switch saved, for the revert.
void* g_savedRedirection = nullptr;
}  // namespace

FARPROC GetProcFromModule(const WCHAR* moduleName, const char* functionName) {
  HMODULE module = GetModuleHandleW(moduleName);
  // LoadLibraryW runs only when the module is not already loaded, and the reference it takes is
  // never released here.
  if (!module) module = LoadLibraryW(moduleName);
  return module ? GetProcAddress(module, functionName) : nullptr;
}

bool IsVistaOrLater() {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  return GetVersionExW(&info) && info.dwMajorVersion > 5;
}

bool IsWow64() {
  auto* isWow64Process = GetProcAs<BOOL(HANDLE, BOOL*)>(u"kernel32", "IsWow64Process");
  BOOL wow64 = FALSE_;
  return isWow64Process && isWow64Process(nullptr, &wow64) && wow64;
}

BOOL DisableFsRedirection() {
  if (!IsWow64()) return 0;
  auto* disable = GetProcAs<BOOL(void**)>(u"kernel32", "Wow64DisableWow64FsRedirection");
  return disable ? disable(&g_savedRedirection) : 0;
}

BOOL RevertFsRedirection() {
  if (!IsWow64()) return 0;
  auto* revert = GetProcAs<BOOL(void*)>(u"kernel32", "Wow64RevertWow64FsRedirection");
  return revert ? revert(g_savedRedirection) : 0;
}

}  // namespace Kavrel
