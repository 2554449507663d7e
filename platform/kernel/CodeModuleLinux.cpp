/*
 * Maps the Windows path to a host path, requires a regular file there, and opens it with dlopen.
 * The loader's handle serves directly as the HCODEMODULE, which FreeCodeModule passes to dlclose
 * and GetCodeProcAddress to dlsym. Each failure sets the last error.
 */
#include <dlfcn.h>

#include <system_error>

#include "platform/kernel/CodeModule.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/kernel/WinPath.h"

namespace Kavrel::Platform {

namespace {
constexpr DWORD kErrorProcNotFound = 127;  // ERROR_PROC_NOT_FOUND
}  // namespace

HCODEMODULE LoadCodeModuleW(const WCHAR* fileName) {
  const std::filesystem::path host = fileName ? ToHostPath(fileName) : std::filesystem::path();
  std::error_code ec;
  // Checking for the file first separates a missing module from one the loader rejects, which
  // dlopen alone reports the same way.
  if (host.empty() || !std::filesystem::is_regular_file(host, ec)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // RTLD_NOW makes unresolved symbols fail here rather than at first call; RTLD_LOCAL keeps the
  // module's symbols from serving later loads.
  void* module = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* reason = dlerror();
    KAVREL_TRACE(kernel, "LoadCodeModuleW %s: %s", host.c_str(), reason ? reason : "?");
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  KAVREL_TRACE(kernel, "LoadCodeModuleW %s -> %p", host.c_str(), module);
  return static_cast<HCODEMODULE>(module);
}

BOOL FreeCodeModule(HCODEMODULE module) {
  // A dlclose failure is also reported as ERROR_INVALID_HANDLE.
  if (!module || dlclose(module) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  return TRUE_;
}

void* GetCodeProcAddress(HCODEMODULE module, const char* name) {
  // A null module or name skips dlsym, and an exported symbol whose value is null is also reported
  // as not found.
  void* symbol = module && name ? dlsym(module, name) : nullptr;
  if (!symbol) SetLastError(kErrorProcNotFound);
  return symbol;
}

}  // namespace Kavrel::Platform
