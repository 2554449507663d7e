// Program resources with Windows' look-up rules. Every program carries a resource table
// (built from a manifest by tools/kavrel-rc, see cmake `kavrel_embed_resources`) in the
// ELF section `kavrel_rsrc`; GetModuleHandleW(nullptr) reaches our own, and
// LoadLibraryExW opens another program's file for its resources only (no code of it
// runs). Resources are addressed by (type, name, language); type and name are either a
// number (MAKEINTRESOURCEW) or a string compared case-insensitively. String tables,
// icons and menus are stored in Windows' binary layouts (RT_STRING blocks of 16,
// RT_GROUP_ICON + RT_ICON, menu templates).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = void*;
struct HICON__;
using HICON = HICON__*;
struct HMENU__;
using HMENU = HMENU__*;
using LANGID = WORD;
using UINT = std::uint32_t;

// A resource id written where a name is expected, as on Windows.
inline const WCHAR* MAKEINTRESOURCEW(WORD id) {
  return reinterpret_cast<const WCHAR*>(static_cast<std::uintptr_t>(id));
}
inline bool IS_INTRESOURCE(const WCHAR* p) { return (reinterpret_cast<std::uintptr_t>(p) >> 16) == 0; }
inline WORD RESOURCE_ID(const WCHAR* p) { return static_cast<WORD>(reinterpret_cast<std::uintptr_t>(p)); }

inline const WCHAR* const RT_CURSOR = MAKEINTRESOURCEW(1);
inline const WCHAR* const RT_BITMAP = MAKEINTRESOURCEW(2);
inline const WCHAR* const RT_ICON = MAKEINTRESOURCEW(3);
inline const WCHAR* const RT_MENU = MAKEINTRESOURCEW(4);
inline const WCHAR* const RT_DIALOG = MAKEINTRESOURCEW(5);
inline const WCHAR* const RT_STRING = MAKEINTRESOURCEW(6);
inline const WCHAR* const RT_RCDATA = MAKEINTRESOURCEW(10);
inline const WCHAR* const RT_GROUP_ICON = MAKEINTRESOURCEW(14);
inline const WCHAR* const RT_VERSION = MAKEINTRESOURCEW(16);
inline const WCHAR* const RT_HTML = MAKEINTRESOURCEW(23);
inline const WCHAR* const RT_MANIFEST = MAKEINTRESOURCEW(24);

// Languages.
constexpr WORD LANG_NEUTRAL = 0x00;
constexpr WORD LANG_CHINESE = 0x04;
constexpr WORD LANG_ENGLISH = 0x09;
constexpr WORD SUBLANG_NEUTRAL = 0x00;
constexpr WORD SUBLANG_DEFAULT = 0x01;
constexpr WORD SUBLANG_CHINESE_TRADITIONAL = 0x01;
constexpr WORD SUBLANG_CHINESE_SIMPLIFIED = 0x02;
constexpr WORD SUBLANG_ENGLISH_US = 0x01;
constexpr LANGID MAKELANGID(WORD primary, WORD sub) { return static_cast<LANGID>((sub << 10) | primary); }
constexpr WORD PRIMARYLANGID(LANGID lang) { return lang & 0x3FF; }
constexpr WORD SUBLANGID(LANGID lang) { return lang >> 10; }
// The emulated computer's user-interface language (Simplified Chinese, 0x0804).
constexpr LANGID kDefaultUiLanguage = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);

// LoadLibraryExW flags. Another program's file can only be opened for its resources.
constexpr DWORD DONT_RESOLVE_DLL_REFERENCES = 0x00000001;
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE = 0x00000040;
constexpr DWORD LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x00000020;

// Our own program's module (null name), or an emulated system library
// (platform/kernel/SystemInfo.h). Another named module must have been opened by
// LoadLibraryExW (matched by file name); otherwise null with ERROR_MOD_NOT_FOUND.
HMODULE GetModuleHandleW(const WCHAR* moduleName);

// Opens the file (a Windows path, C:\... or Z:\..., or a relative path) for its
// resources. Flags must include LOAD_LIBRARY_AS_DATAFILE(_EXCLUSIVE) or
// LOAD_LIBRARY_AS_IMAGE_RESOURCE: running another program's code is not emulated
// (ERROR_NOT_SUPPORTED). Null with ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND, or
// ERROR_BAD_EXE_FORMAT when the file carries no resource table.
HMODULE LoadLibraryExW(const WCHAR* fileName, HANDLE file, DWORD flags);
// LoadLibraryW: the emulated system libraries by name (platform/kernel/SystemInfo.h),
// anything else for its resources only, as LoadLibraryExW(fileName, nullptr,
// LOAD_LIBRARY_AS_DATAFILE).
HMODULE LoadLibraryW(const WCHAR* fileName);
// The same, from a host path (tools and tests).
HMODULE LoadResourceModule(const std::filesystem::path& hostFile);
// Each open is counted; the module goes with its last FreeLibrary. FreeLibrary of our own
// module does nothing. FALSE with ERROR_INVALID_HANDLE for an unknown module.
BOOL FreeLibrary(HMODULE module);

// FindResourceW looks for LANG_NEUTRAL first, then the user-interface language, then
// US English, then any language. FindResourceExW looks for exactly `language`, then its
// primary language with SUBLANG_NEUTRAL, then LANG_NEUTRAL. A null module means our own.
// Null with ERROR_RESOURCE_TYPE_NOT_FOUND / _NAME_NOT_FOUND / _LANG_NOT_FOUND.
HRSRC FindResourceW(HMODULE module, const WCHAR* name, const WCHAR* type);
HRSRC FindResourceExW(HMODULE module, const WCHAR* type, const WCHAR* name, LANGID language);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
DWORD SizeofResource(HMODULE module, HRSRC resource);
// The bytes stay valid while the module is open (our own: always).
const void* LockResource(HGLOBAL data);

// String `id` from the module's string table (block id/16+1 of RT_STRING), language as
// FindResourceW. Copies at most bufferMax-1 characters and a terminator and returns the
// number copied; 0 when the string is missing or empty (ERROR_RESOURCE_NAME_NOT_FOUND
// for a missing one). With bufferMax 0, buffer receives a read-only pointer to the
// string itself (not terminated) and the result is its length, as Windows allows.
int LoadStringW(HINSTANCE instance, UINT id, WCHAR* buffer, int bufferMax);
// The same for one language (FindResourceExW's rules).
int LoadStringExW(HINSTANCE instance, UINT id, LANGID language, WCHAR* buffer, int bufferMax);
// Convenience: the whole string, empty when missing.
WString LoadStringText(HINSTANCE instance, UINT id);

// Icons: LoadIconW reassembles the icon group `name` (RT_GROUP_ICON with its RT_ICON
// images) into an .ico file image, which toolkits load directly. Null with the
// resource errors above. DestroyIcon frees it.
HICON LoadIconW(HINSTANCE instance, const WCHAR* name);
BOOL DestroyIcon(HICON icon);
// The .ico bytes of an icon (empty for an unknown handle).
std::string GetIconFileImage(HICON icon);

// Tests give the running program a resource table of their choice (the bytes
// tools/kavrel-rc writes); an empty string goes back to the embedded one.
void SetOwnResourcesForTesting(std::string table);

}  // namespace Kavrel::Platform
