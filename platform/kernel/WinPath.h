// Windows paths on the emulated computer: drive mapping (C: is the machine root's
// drive_c, Z: is the host's /), case-insensitive look-up of existing components,
// WOW64 file-system redirection, environment expansion, the shell's path joining,
// attributes and directories.
//
// Path rules (as the Win32 file functions apply them):
//  - `\` and `/` both separate components; repeated separators count as one;
//    `.` and `..` fold away (never above the drive's root); trailing dots and blanks
//    of the last component are dropped.
//  - "C:\...", "Z:\..." are absolute; "\x" is relative to the current drive's root;
//    "x\y" and "C:x" are relative to the current directory. "\\?\" and "\??\" prefixes
//    are accepted and removed. Other drive letters and UNC paths do not exist.
//  - An existing component is found whatever its case (the exact spelling wins);
//    components that do not exist yet keep the caller's case.
#pragma once

#include <filesystem>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

// File attributes (winnt.h). READONLY is the file's write permission; HIDDEN, SYSTEM
// and ARCHIVE are kept in an extended attribute of the host file.
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// --- Mapping between Windows and host paths -------------------------------------

// The absolute, folded Windows form of `path` ("C:\Dir\File"), or empty with the last
// error set (ERROR_PATH_NOT_FOUND for an unknown drive or an empty path,
// ERROR_INVALID_NAME for characters Windows forbids, ERROR_BAD_NETPATH for UNC).
// No file-system access and no redirection.
WString GetFullPathName(WStringView path);

// The host file for a Windows path, after the calling thread's WOW64 redirection
// (unless wow64Redirect is false) and case-insensitive resolution. Empty with the last
// error set on failure (see GetFullPathName).
std::filesystem::path ToHostPath(WStringView windowsPath, bool wow64Redirect = true);

// The Windows form of a host path: C:\... below the machine's drive_c, else Z:\...
// Relative host paths are taken against the process's working folder.
WString FromHostPath(const std::filesystem::path& hostPath);

// GetFullPathNameW: characters written without the terminator, or the size needed
// with it when the buffer is short; 0 with the last error on failure.
DWORD GetFullPathNameW(const WCHAR* fileName, DWORD bufferLength, WCHAR* buffer, WCHAR** filePart);
// The current directory is the process's working folder on the host.
DWORD GetCurrentDirectoryW(DWORD bufferLength, WCHAR* buffer);
BOOL SetCurrentDirectoryW(const WCHAR* path);

// --- Well-known folders ---------------------------------------------------------

// All return characters written without the terminator, or the size needed with it
// when the buffer is short (as Windows does).
DWORD GetWindowsDirectoryW(WCHAR* buffer, DWORD size);  // C:\Windows
DWORD GetSystemDirectoryW(WCHAR* buffer, DWORD size);   // C:\Windows\system32
// C:\Windows\SysWOW64 on 64-bit Windows; 0 with ERROR_CALL_NOT_IMPLEMENTED on 32-bit.
DWORD GetSystemWow64DirectoryW(WCHAR* buffer, DWORD size);
// TMP, else TEMP, else USERPROFILE, else the Windows folder; always ends with `\`.
DWORD GetTempPathW(DWORD size, WCHAR* buffer);
// The running program's own file in Windows form (module must be null).
DWORD GetModuleFileNameW(void* module, WCHAR* buffer, DWORD size);

// Convenience forms of the above.
WString WindowsDirectory();
WString SystemDirectory();
WString TempPath();
WString ModuleFileName();

// --- WOW64 file-system redirection ------------------------------------------------
// A 32-bit process on 64-bit Windows that names C:\Windows\System32\x gets
// C:\Windows\SysWOW64\x (except the folders Windows exempts, such as drivers\etc);
// C:\Windows\Sysnative\x names the real System32. The switch is per thread, as on
// Windows. On 32-bit Windows both functions fail with ERROR_INVALID_FUNCTION.
BOOL Wow64DisableWow64FsRedirection(void** oldValue);
BOOL Wow64RevertWow64FsRedirection(void* oldValue);
// Whether the calling thread's names are redirected now.
bool IsWow64RedirectionActive();
// The path after the calling thread's redirection (no file-system access).
WString ApplyWow64Redirection(WStringView fullWindowsPath);

// --- Environment expansion --------------------------------------------------------

// %NAME% is replaced by the variable (name looked up case-insensitively); an unknown
// variable or a lone percent sign is left as it stands. Returns the characters needed
// including the terminator; the output is written only when it fits.
DWORD ExpandEnvironmentStringsW(const WCHAR* source, WCHAR* destination, DWORD size);
WString ExpandEnvironmentStrings(WStringView source);

// --- The shell's path helpers (only `\` separates here, as in the shell) ----------

// Removes `.` and `..` components; `..` never climbs above the root.
BOOL PathCanonicalizeW(WCHAR* destination /* MAX_PATH */, const WCHAR* source);
// Joins dir and file and canonicalises the result; a file with a drive is taken as
// it is, a file starting with `\` goes below dir's root. Null on failure (result
// longer than MAX_PATH - 1: destination is emptied).
WCHAR* PathCombineW(WCHAR* destination /* MAX_PATH */, const WCHAR* dir, const WCHAR* file);
// PathCombineW(path, path, more) with leading backslashes of `more` ignored.
BOOL PathAppendW(WCHAR* path /* MAX_PATH */, const WCHAR* more);
// The same without the MAX_PATH limit.
WString PathCanonicalize(WStringView path);
WString PathCombine(WStringView dir, WStringView file);
WString PathAppend(WStringView path, WStringView more);

// --- Existence, attributes, directories -------------------------------------------

// True for an existing file or directory.
BOOL PathFileExistsW(const WCHAR* path);
// True only for an existing file (a directory does not count).
bool FileExists(WStringView path);
bool DirectoryExists(WStringView path);

// INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND when absent.
DWORD GetFileAttributesW(const WCHAR* path);
// READONLY, HIDDEN, SYSTEM, ARCHIVE are set; NORMAL alone clears them all.
BOOL SetFileAttributesW(const WCHAR* path, DWORD attributes);

// ERROR_ALREADY_EXISTS when it exists, ERROR_PATH_NOT_FOUND when the parent is missing.
BOOL CreateDirectoryW(const WCHAR* path, const void* securityAttributes);
// ERROR_DIR_NOT_EMPTY, ERROR_DIRECTORY for a file, ERROR_FILE_NOT_FOUND when absent.
BOOL RemoveDirectoryW(const WCHAR* path);
// Creates the folder and every missing parent: ERROR_SUCCESS, ERROR_ALREADY_EXISTS
// (folder there), ERROR_FILE_EXISTS (a file there), or another Win32 error.
int SHCreateDirectoryExW(void* hwnd, const WCHAR* path, const void* securityAttributes);

}  // namespace Kavrel::Platform
