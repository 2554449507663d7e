// The shell's "open": ShellExecuteW / ShellExecuteExW.
//
// What is opened, and how:
//  - a URL (a scheme of two or more letters and a colon: "https://...", "mailto:..."):
//    http and https open in the user's browser: the program KAVREL_BROWSER names,
//    else the first command of $BROWSER ("%s" there stands for the URL, else the URL
//    is added), else xdg-open. Other schemes go to their handler: KAVREL_OPENER,
//    else xdg-open;
//  - a program (a name ending in ".exe" or ".com", or without an extension, found as
//    CreateProcessW finds it, see platform/kernel/Process.h): started with the parameters
//    appended to its quoted path, in the given folder, with the show state;
//  - any other existing file or folder: handed by host path to its handler
//    (KAVREL_OPENER, else xdg-open).
// The URL or path is always one argument of the handler: nothing runs through a shell.
// Only the verbs "open" and null (the default verb) are emulated.
//
// ShellExecuteW returns a value greater than 32 on success; on failure one of the
// SE_ERR_* values (SE_ERR_FNF 2 for a missing file, SE_ERR_PNF 3 for a missing folder,
// SE_ERR_NOASSOC 31 for an unknown verb or a handler that cannot be started), with the
// last error set, as Windows does.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/kernel/Handles.h"
#include "platform/kernel/WinTypes.h"
#include "platform/registry/Registry.h"
#include "platform/resources/Resources.h"
#include "platform/user/Messages.h"

namespace Kavrel::Platform {

constexpr int SE_ERR_FNF = 2;
constexpr int SE_ERR_PNF = 3;
constexpr int SE_ERR_ACCESSDENIED = 5;
constexpr int SE_ERR_OOM = 8;
constexpr int SE_ERR_BAD_FORMAT = 11;  // ERROR_BAD_FORMAT
constexpr int SE_ERR_SHARE = 26;
constexpr int SE_ERR_ASSOCINCOMPLETE = 27;
constexpr int SE_ERR_DDETIMEOUT = 28;
constexpr int SE_ERR_DDEFAIL = 29;
constexpr int SE_ERR_DDEBUSY = 30;
constexpr int SE_ERR_NOASSOC = 31;
constexpr int SE_ERR_DLLNOTFOUND = 32;

// SHELLEXECUTEINFOW.fMask.
constexpr ULONG SEE_MASK_DEFAULT = 0x00000000;
constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
constexpr ULONG SEE_MASK_FLAG_NO_UI = 0x00000400;
constexpr ULONG SEE_MASK_NOASYNC = 0x00000100;

struct SHELLEXECUTEINFOW {
  DWORD cbSize = sizeof(SHELLEXECUTEINFOW);
  ULONG fMask = 0;
  HWND hwnd = nullptr;
  const WCHAR* lpVerb = nullptr;
  const WCHAR* lpFile = nullptr;
  const WCHAR* lpParameters = nullptr;
  const WCHAR* lpDirectory = nullptr;
  int nShow = 0;
  HINSTANCE hInstApp = nullptr;  // out: > 32 on success, else an SE_ERR_* value
  void* lpIDList = nullptr;
  const WCHAR* lpClass = nullptr;
  HKEY hkeyClass = nullptr;
  DWORD dwHotKey = 0;
  HANDLE hIcon = nullptr;
  HANDLE hProcess = nullptr;  // out with SEE_MASK_NOCLOSEPROCESS: the started process, or null
};

// The shell; one per process, tests may substitute their own (to see what the
// program opens without starting anything).
class IShell {
 public:
  virtual ~IShell() = default;
  virtual BOOL ShellExecuteEx(SHELLEXECUTEINFOW* info) = 0;
};

std::shared_ptr<IShell> Shell();
// nullptr: back to the real shell.
void SetShell(std::shared_ptr<IShell> shell);

// Forward to Shell()->
HINSTANCE ShellExecuteW(HWND hwnd, const WCHAR* verb, const WCHAR* file, const WCHAR* parameters,
                        const WCHAR* directory, int show);
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

// The numeric result of ShellExecuteW, for comparing with 32.
inline std::intptr_t ShellResult(HINSTANCE result) { return reinterpret_cast<std::intptr_t>(result); }

}  // namespace Kavrel::Platform
