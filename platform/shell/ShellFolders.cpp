/*
 * Resolves a shell folder id to a path on disk. The id's flag bits are stripped and the id is
 * looked up in kKnownFolders, which holds only the Internet cache folder. The path comes from the
 * user's "User Shell Folders" registry value unless the caller asks for the default. It is then
 * expanded, made absolute, created when CSIDL_FLAG_CREATE is set, and copied into the caller's
 * buffer.
 */
#include "platform/shell/ShellFolders.h"

#include "platform/kernel/WinPath.h"
#include "platform/registry/RegistryValues.h"

namespace Kavrel::Platform {
namespace {

constexpr WStringView kUserShellFolders =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

struct KnownFolder {
  int csidl;
  WStringView valueName;    // in User Shell Folders
  WStringView defaultPath;  // before expansion
};

constexpr KnownFolder kKnownFolders[] = {
    {CSIDL_INTERNET_CACHE, u"Cache", u"%LOCALAPPDATA%\\Microsoft\\Windows\\INetCache"},
};

const KnownFolder* FindKnownFolder(int csidl) {
  for (const KnownFolder& folder : kKnownFolders)
    if (folder.csidl == csidl) return &folder;
  return nullptr;
}

}  // namespace

HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE token, DWORD flags, WCHAR* path) {
  if (path == nullptr) return E_INVALIDARG;
  // The buffer is emptied first, so every failure below leaves an empty string rather than stale
  // text.
  path[0] = u'\0';
  // Flag bits are masked off before the lookup: CSIDL_INTERNET_CACHE | CSIDL_FLAG_CREATE (0x8020)
  // becomes 0x0020.
  const KnownFolder* folder = FindKnownFolder(csidl & ~CSIDL_FLAG_MASK);
  if (folder == nullptr) return E_INVALIDARG;

  WString unexpanded(folder->defaultPath);
  if (flags != SHGFP_TYPE_DEFAULT) {
    unexpanded = RegReadString(HKEY_CURRENT_USER, kUserShellFolders, folder->valueName, folder->defaultPath);
    // A value that is present but empty counts as missing, so the default location is used.
    if (unexpanded.empty()) unexpanded = folder->defaultPath;
  }
  const WString full = GetFullPathName(ExpandEnvironmentStrings(unexpanded));
  // The terminator needs one more slot, so a path of exactly MAX_PATH characters is rejected with
  // E_FAIL.
  if (full.empty() || full.size() >= static_cast<std::size_t>(MAX_PATH)) return E_FAIL;

  if ((csidl & CSIDL_FLAG_CREATE) != 0) {
    const int created = SHCreateDirectoryExW(nullptr, full.c_str(), nullptr);
    // A folder that is already there counts as success.
    if (created != static_cast<int>(ERROR_SUCCESS) && created != static_cast<int>(ERROR_ALREADY_EXISTS))
      return HRESULT_FROM_WIN32(static_cast<DWORD>(created));
  }
  full.copy(path, full.size());
  path[full.size()] = u'\0';
  return S_OK;
}

}  // namespace Kavrel::Platform
