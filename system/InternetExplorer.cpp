/*
 * Finds Internet Explorer through the registry and starts it. ReadString is the shared registry
 * reader. GetIExplorePath prefers the App Paths entry and falls back to the Program Files
 * location. OpenInInternetExplorer puts that path, quoted, ahead of the URL for StartProcess.
 */
#include "system/InternetExplorer.h"

#include <string>

#include "common/StartProcess.h"
#include "platform/kernel/WinPath.h"
#include "platform/registry/Registry.h"

namespace Kavrel {

using namespace Platform;

namespace {

// Reads a string value into a buffer of `chars` characters; empty on any failure.
WString ReadString(HKEY root, const WCHAR* subKey, const WCHAR* name, DWORD chars) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subKey, 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS) return {};
  WString buffer(chars, u'\0');
  // RegQueryValueExW takes the size in bytes, so 512 characters give 1,024 bytes.
  DWORD bytes = chars * sizeof(WCHAR);
  DWORD type = 0;
  const LSTATUS status =
      RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
  // The returned byte count may include a terminator or exceed the real text. Clamping to chars
  // and then cutting at the first NUL drops both.
  buffer.resize(std::min<size_t>(bytes / sizeof(WCHAR), chars));
  buffer.resize(WStringView(buffer.c_str()).size());
  return buffer;
}

bool NamesExistingFile(const WString& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

WString GetIEVersion() {
  constexpr WCHAR kKey[] = u"SOFTWARE\\Microsoft\\Internet Explorer";
  constexpr DWORD kChars = 512;
  HKEY key = nullptr;
  // The key is opened here only to test that it exists; ReadString opens it again for each value.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS) return {};
  RegCloseKey(key);
  const WString service = ReadString(HKEY_LOCAL_MACHINE, kKey, u"svcVersion", kChars);
  return !service.empty() ? service : ReadString(HKEY_LOCAL_MACHINE, kKey, u"Version", kChars);
}

WString GetIExplorePath() {
  const WString registered =
      ReadString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE",
                 nullptr, MAX_PATH);
  if (NamesExistingFile(registered)) return registered;
  WCHAR expanded[MAX_PATH] = {};
  const DWORD length =
      ExpandEnvironmentStringsW(u"%ProgramFiles%\\Internet Explorer\\iexplore.exe", expanded, MAX_PATH);
  // The returned length counts the terminator, so a value above MAX_PATH means the buffer was too
  // small, and the expansion is then ignored.
  if (length > 0 && length <= MAX_PATH && NamesExistingFile(expanded)) return expanded;
  return registered;
}

HRESULT OpenInInternetExplorer(WStringView url) {
  const WString path = GetIExplorePath();
  if (path.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  // Quoting keeps blanks in the path from splitting it; the URL follows one blank unchanged.
  WString commandLine = u"\"" + path + u"\" ";
  commandLine.append(url);
  // Not hidden, not waited for, and nothing started from Vista on.
  return StartProcess(commandLine, false, false, true) != 0 ? E_FAIL : S_OK;
}

}  // namespace Kavrel
