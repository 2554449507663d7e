// The process environment with Windows' variable names, looked up case-insensitively.
//
// At first use the variables a 32-bit process sees on the machine's Windows are set
// (SystemRoot, windir, ProgramFiles, ProgramFiles(x86), CommonProgramFiles, ProgramData,
// APPDATA, LOCALAPPDATA, TEMP, TMP, USERPROFILE, PROCESSOR_ARCHITECTURE, ...), pointing
// into the emulated drives. They live in the real process environment, so child
// processes inherit them together with whatever the process sets (AppPath, say); a child
// on the same machine root keeps what it inherited. Linux's own variables (PATH, HOME,
// TMPDIR, ...) are left alone; TMPDIR is set to the host's temporary folder when it was
// unset, so that host tools keep finding theirs once TMP and TEMP hold Windows paths.
#pragma once

#include <optional>
#include <vector>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

// Sets the Windows variables unless this environment already holds them for the current
// machine root (inherited from a parent, or set before). Called by every function below;
// process starters call it before handing the environment to a child.
void EnsureWindowsEnvironment();

// Characters copied without the terminator; the size needed with it when the buffer is
// short; 0 with ERROR_ENVVAR_NOT_FOUND when the variable is not set.
DWORD GetEnvironmentVariableW(const WCHAR* name, WCHAR* buffer, DWORD size);
// A null value removes the variable. FALSE with ERROR_INVALID_PARAMETER for an empty name
// or one containing '='.
BOOL SetEnvironmentVariableW(const WCHAR* name, const WCHAR* value);
// The narrow forms use the ANSI code page (936).
DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size);
BOOL SetEnvironmentVariableA(const char* name, const char* value);

// Convenience forms.
std::optional<WString> GetEnvironmentVariable(WStringView name);
bool SetEnvironmentVariable(WStringView name, std::optional<WStringView> value);

// Every variable as "NAME=value", as GetEnvironmentStringsW lists them.
std::vector<WString> GetEnvironmentStrings();

}  // namespace Kavrel::Platform
