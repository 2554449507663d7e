/*
 * Finds the Internet Explorer executable and starts it on a URL, but only when the emulated
 * Windows reports a major version below 6. GetIExplorePath prefers the App Paths registry entry
 * and falls back to the Program Files location. OpenInInternetExplorer quotes that path, appends
 * the URL and hands the command line to StartProcessBeforeVista, which checks the version before
 * starting anything.
 */
#include "ui/InternetExplorer.h"

#include <string>

#include "platform/Handles.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/WinPath.h"

namespace Kavrel {

using namespace Platform;

namespace {

constexpr size_t kCommandLineBuffer = 520;  // the process starter's buffer, in characters

// Reads a string value into a buffer of `chars` characters; empty on any failure.
WString ReadString(HKEY root, const WCHAR* subKey, const WCHAR* name, DWORD chars) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subKey, 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS) return {};
  WString buffer(chars, u'\0');
  DWORD bytes = chars * sizeof(WCHAR);
  DWORD type = 0;
  const LSTATUS status =
      RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
  // The byte count may or may not include a stored terminator, so it is capped at chars and then
  // cut at the first null; "C:\x" stored with its terminator (10 bytes) becomes 4 characters.
  buffer.resize(std::min<size_t>(bytes / sizeof(WCHAR), chars));
  buffer.resize(WStringView(buffer.c_str()).size());
  return buffer;
}

bool NamesExistingFile(const WString& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The major version of the emulated Windows, from where the system keeps it.
// FIXME: use GetVersionExW once the platform offers it.
DWORD WindowsMajorVersion() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                    KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return 0;
  DWORD major = 0;
  DWORD bytes = sizeof major;
  DWORD type = 0;
  LSTATUS status = RegQueryValueExW(key, u"CurrentMajorVersionNumber", nullptr, &type,
                                    reinterpret_cast<BYTE*>(&major), &bytes);
  if (status != ERROR_SUCCESS || type != REG_DWORD) {
    major = 0;
    WCHAR text[32] = {};
    // One character less than the zeroed buffer is offered, so the string that is read always
    // stays terminated.
    bytes = sizeof text - sizeof(WCHAR);
    status = RegQueryValueExW(key, u"CurrentVersion", nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes);
    if (status == ERROR_SUCCESS && type == REG_SZ)
      for (const WCHAR* p = text; *p >= u'0' && *p <= u'9'; ++p) major = major * 10 + (*p - u'0');
  }
  RegCloseKey(key);
  return major;
}

// The process starter's contract for a program that must not run from Vista on: -1 when
// nothing was started, else the exit code (0 while it runs).
int StartProcessBeforeVista(const WString& commandLine) {
  // A command line that fills or exceeds the 520-character buffer is refused before the version is
  // even read.
  if (commandLine.size() >= kCommandLineBuffer) return -1;
  if (WindowsMajorVersion() >= 6) return -1;
  // CreateProcessW may write into its command-line argument, so it gets a copy.
  WString buffer = commandLine;
  STARTUPINFOW startup;
  PROCESS_INFORMATION info;
  if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE_, 0, nullptr, nullptr, &startup, &info))
    return -1;
  DWORD exitCode = 0;
  GetExitCodeProcess(info.hProcess, &exitCode);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  // A process that is still running reports STILL_ACTIVE and is counted as started, with the
  // result 0.
  return exitCode == STILL_ACTIVE ? 0 : static_cast<int>(exitCode);
}

}  // namespace

WString GetIExplorePath() {
  const WString registered =
      ReadString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE",
                 nullptr, MAX_PATH);
  if (NamesExistingFile(registered)) return registered;
  WCHAR expanded[MAX_PATH] = {};
  const DWORD length =
      ExpandEnvironmentStringsW(u"%ProgramFiles%\\Internet Explorer\\iexplore.exe", expanded, MAX_PATH);
  // The returned length includes the terminator, so a length above MAX_PATH means the expanded
  // path did not fit.
  if (length > 0 && length <= MAX_PATH && NamesExistingFile(expanded)) return expanded;
  // When neither file exists, the registered text is still returned, and it may be empty.
  return registered;
}

HRESULT OpenInInternetExplorer(WStringView url) {
  const WString path = GetIExplorePath();
  if (path.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  WString commandLine = u"\"" + path + u"\" ";
  commandLine.append(url);
  // Any non-zero result, whether -1 for nothing started or a non-zero exit code, becomes E_FAIL.
  return StartProcessBeforeVista(commandLine) != 0 ? E_FAIL : S_OK;
}

}  // namespace Kavrel
