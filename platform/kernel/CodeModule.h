// Modules whose code runs in the process (LoadLibraryW of a DLL on Windows): on Linux a
// shared object, at a Windows path of the emulated computer, loaded with the dynamic
// loader. Its initialisers run when it is loaded and its finalisers when the last
// reference is freed, as DllMain does on Windows. (Opening another program's file for
// its resources is platform/resources/Resources.h's LoadLibraryExW.)
#pragma once

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

struct CodeModule__;
using HCODEMODULE = CodeModule__*;

// Null with the last error set: ERROR_MOD_NOT_FOUND when the file is missing (or the
// path cannot be mapped), ERROR_BAD_EXE_FORMAT when it is not a module the loader can
// load (the loader's reason goes to the "kernel" trace channel).
HCODEMODULE LoadCodeModuleW(const WCHAR* fileName);
// FALSE_ with ERROR_INVALID_HANDLE for null.
BOOL FreeCodeModule(HCODEMODULE module);
// The exported symbol, or null with ERROR_PROC_NOT_FOUND.
void* GetCodeProcAddress(HCODEMODULE module, const char* name);

}  // namespace Kavrel::Platform
