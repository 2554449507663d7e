/*
 * Carries out the query, add and delete commands against the registry interface. Each command
 * takes the registry from Registry() and holds the shared pointer for the whole run, opening keys
 * with the view bits from the options. Failures become an "ERROR:" line and status 1 through Fail
 * and ErrorText. Query walks keys recursively with QueryValue or QueryAll, both of which list
 * subkeys through SubKeyNames. Add and Delete check their input and ask through Confirm before
 * making their first change.
 */
#include "RegCommands.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <vector>

#include "platform/kernel/Text.h"
#include "platform/registry/RegistryPath.h"

namespace Kavrel::RegTool {
namespace {
using namespace Platform;

// Statuses a user can act on get their own message. Not-found, missing path and deleted key share
// one message, and any other status is shown as its number.
std::string ErrorText(LSTATUS status) {
  switch (status) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_KEY_DELETED:
      return "The system was unable to find the specified registry key or value.";
    case ERROR_ACCESS_DENIED:
      return "Access is denied.";
    case ERROR_BADDB:
    case ERROR_REGISTRY_CORRUPT:
      return "The registry database (registry.db) is damaged or is not a registry database.";
    case ERROR_CANTOPEN:
      return "The registry database (registry.db) could not be opened.";
    case ERROR_CANTREAD:
      return "The registry database (registry.db) could not be read; another program may hold it locked.";
    case ERROR_CANTWRITE:
      return "The registry database (registry.db) could not be written; another program may hold it locked, "
             "or the disk is full.";
    case ERROR_CHILD_MUST_BE_VOLATILE:
      return "A volatile key can only hold volatile keys.";
    default:
      return "The operation failed with error " + std::to_string(status) + ".";
  }
}

int Fail(Console& console, const std::string& message) {
  console.err << "ERROR: " << message << "\n";
  return 1;
}

int Cancelled(Console& console) {
  console.out << "The operation was canceled by the user.\n";
  return 1;
}

// Asks until the answer starts with y or n; the end of the input is a no.
bool Confirm(Console& console, const std::string& question) {
  // A blank line asks again, as does an answer starting with any other letter. Only the first
  // non-blank character counts, so "yes please" is a yes.
  for (;;) {
    console.out << question << " (Yes/No)? " << std::flush;
    std::string line;
    if (!std::getline(console.in, line)) {
      // Ends the prompt's line, since no answer with a newline was read.
      console.out << "\n";
      return false;
    }
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    if (line[first] == 'y' || line[first] == 'Y') return true;
    if (line[first] == 'n' || line[first] == 'N') return false;
  }
}

std::string Shown(const WString& valueName) {
  return valueName.empty() ? "(Default)" : Utf16ToUtf8(valueName);
}

void PrintValue(Console& console, const WString& name, DWORD type, const std::vector<BYTE>& data) {
  console.out << "    " << Shown(name) << "    " << TypeName(type) << "    " << FormatData(type, data)
              << "\n";
}

// Asks for the size with a null buffer, then reads with a buffer of that size. The result is
// trimmed to the size the read reports.
LSTATUS ReadValue(IRegistry& registry, HKEY key, const WString& name, DWORD* type, std::vector<BYTE>* data) {
  for (;;) {
    DWORD size = 0;
    // Any failure of the size probe, a missing value included, is returned at once.
    if (LSTATUS s = registry.QueryValueEx(key, name, type, nullptr, &size)) return s;
    data->resize(size);
    const LSTATUS s = registry.QueryValueEx(key, name, type, data->data(), &size);
    if (s == ERROR_MORE_DATA) continue;  // grew in between
    data->resize(size);
    return s;
  }
}

// Stops with success at ERROR_NO_MORE_ITEMS. On any other error it returns the names gathered so
// far together with that status, so callers still visit those names before reporting the error.
std::vector<WString> SubKeyNames(IRegistry& registry, HKEY key, LSTATUS* status) {
  std::vector<WString> names;
  // The buffer holds the longest allowed name plus its terminator, and cch comes back as the
  // length of the name.
  WCHAR name[RegistryPath::kMaxKeyNameLength + 1];
  for (DWORD i = 0;; ++i) {
    DWORD cch = RegistryPath::kMaxKeyNameLength + 1;
    const LSTATUS s = registry.EnumKeyEx(key, i, name, &cch);
    if (s == ERROR_NO_MORE_ITEMS) break;
    if (s) {
      *status = s;
      return names;
    }
    names.emplace_back(name, cch);
  }
  *status = ERROR_SUCCESS;
  return names;
}

int QueryValue(IRegistry& registry, HKEY key, const WString& name, const std::string& path,
               const Options& options, Console& console, int* matches) {
  DWORD type = 0;
  std::vector<BYTE> data;
  const LSTATUS s = ReadValue(registry, key, name, &type, &data);
  // Only keys that hold the value are printed and counted; under /s, keys without it are passed
  // over silently.
  if (s == ERROR_SUCCESS) {
    console.out << path << "\n";
    PrintValue(console, name, type, data);
    console.out << "\n";
    ++*matches;
  } else if (!options.recurse) {
    // Without /s, every failure except a missing default value is reported.
    if (s != ERROR_FILE_NOT_FOUND || !name.empty()) return Fail(console, ErrorText(s));
    // A key always has a default value, if only an unset one.
    console.out << path << "\n    (Default)    REG_SZ    (value not set)\n";
  }
  if (!options.recurse) return 0;
  LSTATUS listed = ERROR_SUCCESS;
  for (const WString& sub : SubKeyNames(registry, key, &listed)) {
    HKEY subKey = nullptr;
    // A subkey that cannot be opened is skipped instead of ending the search.
    if (registry.OpenKeyEx(key, sub, 0, KEY_READ | options.view, &subKey) != ERROR_SUCCESS) continue;
    const int status =
        QueryValue(registry, subKey, name, path + "\\" + Utf16ToUtf8(sub), options, console, matches);
    registry.CloseKey(subKey);
    // The first failure deeper down stops the walk and is passed up.
    if (status) return status;
  }
  // A listing error is reported only after the names listed before it have been searched.
  return listed ? Fail(console, ErrorText(listed)) : 0;
}

int QueryAll(IRegistry& registry, HKEY key, const std::string& path, const Options& options, bool recursing,
             Console& console) {
  // The largest name and data sizes set the buffer sizes up front, so most keys need no retry.
  DWORD values = 0, maxName = 0, maxData = 0;
  if (LSTATUS s = registry.QueryInfoKey(key, nullptr, nullptr, &values, &maxName, &maxData, nullptr))
    return Fail(console, ErrorText(s));
  // The key's path is printed if the key has values, and always inside a /s walk, where an empty
  // key still shows as its path followed by a blank line.
  if (values || recursing) console.out << path << "\n";
  std::vector<WCHAR> name(maxName + 1);
  std::vector<BYTE> data(maxData);
  DWORD printed = 0;
  for (DWORD i = 0;;) {
    DWORD cch = static_cast<DWORD>(name.size()), size = static_cast<DWORD>(data.size()), type = 0;
    const LSTATUS s = registry.EnumValue(key, i, name.data(), &cch, &type, data.data(), &size);
    if (s == ERROR_NO_MORE_ITEMS) break;
    if (s == ERROR_MORE_DATA) {  // another program made a value larger meanwhile
      // The index is not advanced, so the same value is read again with a doubled name buffer and
      // the data buffer raised to the reported size.
      name.resize(name.size() * 2);
      data.resize(std::max<size_t>(size, data.size()));
      continue;
    }
    if (s) return Fail(console, ErrorText(s));
    PrintValue(console, WString(name.data(), cch), type,
               std::vector<BYTE>(data.begin(), data.begin() + size));
    ++printed;
    ++i;
  }
  if (printed || recursing) console.out << "\n";
  LSTATUS listed = ERROR_SUCCESS;
  for (const WString& sub : SubKeyNames(registry, key, &listed)) {
    const std::string subPath = path + "\\" + Utf16ToUtf8(sub);
    // Without /s, each subkey is only listed by its full path.
    if (!options.recurse) {
      console.out << subPath << "\n";
      continue;
    }
    HKEY subKey = nullptr;
    if (registry.OpenKeyEx(key, sub, 0, KEY_READ | options.view, &subKey) != ERROR_SUCCESS) continue;
    const int status = QueryAll(registry, subKey, subPath, options, true, console);
    registry.CloseKey(subKey);
    if (status) return status;
  }
  return listed ? Fail(console, ErrorText(listed)) : 0;
}

}  // namespace

int Query(const Options& options, Console& console) {
  // The pointer is held for the whole command, so the registry object stays alive while `registry`
  // refers to it.
  const std::shared_ptr<IRegistry> held = Registry();
  IRegistry& registry = *held;
  HKEY key = nullptr;
  if (LSTATUS s = registry.OpenKeyEx(options.key.root, options.key.path, 0, KEY_READ | options.view, &key))
    return Fail(console, ErrorText(s));
  // The output starts with a blank line, before any result.
  console.out << "\n";
  int status = 0;
  // /v or /ve searches for one value; otherwise every value and subkey of the key is shown.
  if (options.valueName || options.defaultValue) {
    int matches = 0;
    const WString name = options.valueName ? Utf8ToUtf16(*options.valueName) : WString();
    status = QueryValue(registry, key, name, options.key.Display(), options, console, &matches);
    // The match count is printed only for a /s search that ran without failure.
    if (options.recurse && status == 0) console.out << "End of search: " << matches << " match(es) found.\n";
  } else {
    status = QueryAll(registry, key, options.key.Display(), options, false, console);
  }
  registry.CloseKey(key);
  return status;
}

int Add(const Options& options, Console& console) {
  // Everything is checked before anything is changed.
  DWORD type = REG_SZ;
  // The type defaults to REG_SZ. ParseTypeName accepts only the seven types that /t allows, in any
  // case.
  if (options.type) {
    const auto parsed = ParseTypeName(*options.type);
    if (!parsed)
      return Fail(console,
                  "Invalid type \"" + *options.type +
                      "\": use REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY or "
                      "REG_NONE.");
    type = *parsed;
  }
  if ((type == REG_DWORD || type == REG_QWORD) && !options.data)
    return Fail(console, TypeName(type) + " needs its number after /d.");
  if (options.separator && type != REG_MULTI_SZ) return Fail(console, "/s is only for REG_MULTI_SZ data.");
  std::vector<BYTE> data;
  std::string error;
  // Without /d the data is parsed from an empty string, which gives an empty REG_SZ, zero bytes of
  // REG_BINARY, or only the list terminator of REG_MULTI_SZ.
  if (!ParseData(type, options.data.value_or(""), options.separator, &data, &error))
    return Fail(console, error);
  // Without /v, /ve or /d only the key is created. /d alone writes the default value, because the
  // name stays empty.
  const bool setValue = options.valueName || options.defaultValue || options.data;
  const WString name = options.valueName ? Utf8ToUtf16(*options.valueName) : WString();

  const std::shared_ptr<IRegistry> held = Registry();
  IRegistry& registry = *held;
  // The overwrite question is asked only if the key already opens and the value is there. A
  // missing key or value needs no question.
  if (setValue && !options.force) {
    HKEY existing = nullptr;
    if (registry.OpenKeyEx(options.key.root, options.key.path, 0, KEY_QUERY_VALUE | options.view,
                           &existing) == ERROR_SUCCESS) {
      const bool exists = registry.QueryValueEx(existing, name, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
      registry.CloseKey(existing);
      if (exists && !Confirm(console, "Value " + Shown(name) + " exists, overwrite"))
        return Cancelled(console);
    }
  }
  HKEY key = nullptr;
  // Creates the key or opens the existing one, and the value is written through this handle.
  if (LSTATUS s = registry.CreateKeyEx(options.key.root, options.key.path, REG_OPTION_NON_VOLATILE,
                                       KEY_READ | KEY_WRITE | options.view, &key, nullptr))
    return Fail(console, ErrorText(s));
  LSTATUS s = ERROR_SUCCESS;
  if (setValue) s = registry.SetValueEx(key, name, type, data.data(), static_cast<DWORD>(data.size()));
  registry.CloseKey(key);
  if (s) return Fail(console, ErrorText(s));
  console.out << "The operation completed successfully.\n";
  return 0;
}

int Delete(const Options& options, Console& console) {
  const std::shared_ptr<IRegistry> held = Registry();
  IRegistry& registry = *held;
  const std::string shownKey = options.key.Display();
  if (!options.valueName && !options.defaultValue && !options.allValues) {
    if (options.key.path.empty()) return Fail(console, "Invalid key name: a root key cannot be deleted.");
    HKEY key = nullptr;
    // Opening the key first makes a missing key fail before the question is asked.
    if (LSTATUS s = registry.OpenKeyEx(options.key.root, options.key.path, 0, KEY_READ | options.view, &key))
      return Fail(console, ErrorText(s));
    registry.CloseKey(key);
    if (!options.force && !Confirm(console, "Permanently delete the registry key " + shownKey))
      return Cancelled(console);
    // Through the parent, so that a key that may not go is refused before anything goes.
    const size_t slash = options.key.path.rfind(u'\\');
    // A\B\C splits into the parent A\B and the last name C. A single name has the root itself as
    // its parent, reached with an empty path.
    const WString parentPath = slash == WString::npos ? WString() : options.key.path.substr(0, slash);
    const WString last = slash == WString::npos ? options.key.path : options.key.path.substr(slash + 1);
    HKEY parent = nullptr;
    if (LSTATUS s = registry.OpenKeyEx(options.key.root, parentPath, 0, KEY_READ | options.view, &parent))
      return Fail(console, ErrorText(s));
    const LSTATUS s = registry.DeleteTree(parent, last);
    registry.CloseKey(parent);
    if (s) return Fail(console, ErrorText(s));
  } else {
    HKEY key = nullptr;
    if (LSTATUS s = registry.OpenKeyEx(options.key.root, options.key.path, 0,
                                       KEY_READ | KEY_SET_VALUE | options.view, &key))
      return Fail(console, ErrorText(s));
    LSTATUS s = ERROR_SUCCESS;
    if (options.allValues) {
      if (options.force || Confirm(console, "Delete all values under the registry key " + shownKey)) {
        WCHAR name[16384];
        // Value 0 is read and deleted over and over. The loop ends when no value is left, or at
        // the first failure, which leaves the remaining values in place.
        for (;;) {
          DWORD cch = 16384;
          s = registry.EnumValue(key, 0, name, &cch, nullptr, nullptr, nullptr);
          if (s == ERROR_NO_MORE_ITEMS) {
            s = ERROR_SUCCESS;
            break;
          }
          if (s || (s = registry.DeleteValue(key, WString(name, cch)))) break;
        }
      } else {
        registry.CloseKey(key);
        return Cancelled(console);
      }
    } else {
      const WString name = options.valueName ? Utf8ToUtf16(*options.valueName) : WString();
      // The value's existence is checked first, so a missing value fails before any question.
      s = registry.QueryValueEx(key, name, nullptr, nullptr, nullptr);
      if (!s && !options.force && !Confirm(console, "Delete the registry value " + Shown(name))) {
        registry.CloseKey(key);
        return Cancelled(console);
      }
      if (!s) s = registry.DeleteValue(key, name);
    }
    registry.CloseKey(key);
    if (s) return Fail(console, ErrorText(s));
  }
  console.out << "The operation completed successfully.\n";
  return 0;
}

}  // namespace Kavrel::RegTool
