/*
 * Checks how the shell-folder lookup finds the Internet cache folder inside a temporary machine.
 * With no registry entry, the lookup gives the Windows default under the user's local app data.
 * With an unexpanded path stored in the user's User Shell Folders key, it gives that path
 * expanded. The create flag makes the folder, unknown folder ids are rejected, and creating fails
 * when a file stands in the folder's place.
 */
#include "platform/shell/ShellFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/kernel/WinPath.h"
#include "platform/registry/RegistryValues.h"
#include "support/TempMachine.h"

namespace Kavrel::Platform {
namespace {

constexpr WStringView kUserShellFolders =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// The buffer starts as '#', so an empty result can only mean the call itself wrote an empty string
// into it.
WString FolderPath(int csidl, DWORD flags, HRESULT* result) {
  WCHAR path[MAX_PATH];
  path[0] = u'#';
  *result = SHGetFolderPathW(nullptr, csidl, nullptr, flags, path);
  return path;
}

TEST(ShellFolders, InternetCacheFollowsTheUsersShellFolderOrWindowsDefault) {
  Kavrel::Test::TempMachine machine;
  // Expected default location, expanded the same way the shell expands it.
  const WString defaultCache = ExpandEnvironmentStrings(u"%LOCALAPPDATA%\\Microsoft\\Windows\\INetCache");
  HRESULT hr = E_FAIL;
  EXPECT_EQ(FolderPath(CSIDL_INTERNET_CACHE, SHGFP_TYPE_CURRENT, &hr), defaultCache);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(defaultCache.substr(0, 3), u"C:\\");

  // The user moved the folder: the registry's unexpanded path, expanded.
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kUserShellFolders, u"Cache", u"%USERPROFILE%\\Moved Cache"),
            ERROR_SUCCESS);
  EXPECT_EQ(FolderPath(CSIDL_INTERNET_CACHE, SHGFP_TYPE_CURRENT, &hr),
            ExpandEnvironmentStrings(u"%USERPROFILE%\\Moved Cache"));
  // The default type ignores the user's override and still answers with the Windows default.
  EXPECT_EQ(FolderPath(CSIDL_INTERNET_CACHE, SHGFP_TYPE_DEFAULT, &hr), defaultCache);
  // Looking a folder up does not create it.
  EXPECT_FALSE(DirectoryExists(ExpandEnvironmentStrings(u"%USERPROFILE%\\Moved Cache")));

  // Adding CSIDL_FLAG_CREATE to the id makes the lookup create the folder it returns.
  const WString created = FolderPath(CSIDL_INTERNET_CACHE | CSIDL_FLAG_CREATE, SHGFP_TYPE_CURRENT, &hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_TRUE(DirectoryExists(created));
}

TEST(ShellFolders, UnknownFoldersAndUncreatableOnesFail) {
  Kavrel::Test::TempMachine machine;
  HRESULT hr = S_OK;
  EXPECT_EQ(FolderPath(0x0005 /* CSIDL_PERSONAL: not known here */, SHGFP_TYPE_CURRENT, &hr), u"");
  EXPECT_EQ(hr, E_INVALIDARG);
  // A null output buffer is refused before any folder is looked up.
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_INTERNET_CACHE, nullptr, SHGFP_TYPE_CURRENT, nullptr),
            E_INVALIDARG);

  // A file stands where the folder should be created.
  const WString file = ExpandEnvironmentStrings(u"%USERPROFILE%\\blocker");
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kUserShellFolders, u"Cache", file), ERROR_SUCCESS);
  // ToHostPath maps the Windows path to its file on the host, so the blocking file exists where
  // the shell will try to create the folder.
  std::filesystem::create_directories(ToHostPath(file).parent_path());
  std::ofstream(ToHostPath(file)) << "x";
  FolderPath(CSIDL_INTERNET_CACHE | CSIDL_FLAG_CREATE, SHGFP_TYPE_CURRENT, &hr);
  // The shell reports the Win32 error wrapped as an HRESULT.
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
}

}  // namespace
}  // namespace Kavrel::Platform
