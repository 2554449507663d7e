// Pure rules of registry paths: splitting a subkey path into names, the case folding
// that makes names compare and sort as Windows does, and where the WOW64 registry
// redirector sends a 32-bit caller on 64-bit Windows.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform::RegistryPath {

// Longest key name component Windows accepts, in UTF-16 units.
constexpr size_t kMaxKeyNameLength = 255;
// Longest value name, in UTF-16 units.
constexpr size_t kMaxValueNameLength = 16383;

// The emulated user's security id: HKEY_CURRENT_USER is HKEY_USERS\<this>.
inline constexpr WStringView kUserSid = u"S-1-5-21-2419780371-1730652207-3854178291-1001";
inline constexpr WStringView kWow6432Node = u"Wow6432Node";

// Splits "a\b\c" into its names. Runs of backslashes count as one and trailing ones are
// ignored, as Windows parses key paths; a leading backslash is ERROR_BAD_PATHNAME and a
// name longer than kMaxKeyNameLength is ERROR_INVALID_PARAMETER. "" gives no names.
LSTATUS Split(WStringView path, std::vector<WString>* names);

// The comparison form of a name: upper-cased and stored big-endian, so that byte order
// is Windows' case-insensitive order of UTF-16 units.
std::string Fold(WStringView name);

// What a key is to the redirector; tracked while walking down from a hive root.
enum class Node : unsigned char {
  Other,
  MachineRoot,      // HKEY_LOCAL_MACHINE
  UsersRoot,        // HKEY_USERS
  UserRoot,         // HKEY_USERS\<kUserSid> (HKEY_CURRENT_USER)
  MachineSoftware,  // HKLM\SOFTWARE: redirected as a whole, except the shared subkeys
  UserSoftware,     // HKCU\Software: shared
  MachineClasses,   // HKLM\SOFTWARE\Classes: shared except a few class subkeys
  UserClasses,      // HKCU\Software\Classes: the same
};

// The node of `parent`'s subkey `name`.
Node ChildNode(Node parent, WStringView name);

// 32-bit view of 64-bit Windows, walking down from a key of kind `node` with `rest` still
// to open: whether the walk turns into that key's Wow6432Node before rest[0].
bool RedirectsBefore(Node node, std::span<const WString> rest);
// A walk that ends on HKLM\SOFTWARE itself lands on its Wow6432Node in the 32-bit view.
bool RedirectsAtEnd(Node node);

}  // namespace Kavrel::Platform::RegistryPath
