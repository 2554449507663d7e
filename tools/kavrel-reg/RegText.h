// The text forms kavrel-reg reads and prints: key names with their root, value types and
// the /d data of each type, and value data as reg.exe shows it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"

namespace Kavrel::RegTool {

using Platform::BYTE;
using Platform::DWORD;
using Platform::HKEY;
using Platform::WString;

struct KeyName {
  HKEY root = nullptr;
  std::string rootName;  // the long form: HKEY_LOCAL_MACHINE, ...
  WString path;          // below the root, without leading or trailing backslashes
  // As printed: rootName\path.
  std::string Display() const;
};

// "HKLM\Software\X", "HKEY_CURRENT_USER", ... The error says what is wrong.
bool ParseKeyName(const std::string& text, KeyName* key, std::string* error);

// REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY, REG_NONE, any case.
std::optional<DWORD> ParseTypeName(const std::string& name);
std::string TypeName(DWORD type);

// The bytes stored for /d `text` of `type` (UTF-8 in); `separator` splits REG_MULTI_SZ
// strings (0: the two characters "\0"). False with a message for data the type cannot take.
bool ParseData(DWORD type, const std::string& text, char16_t separator, std::vector<BYTE>* bytes,
               std::string* error);

// The data as reg.exe prints it (UTF-8 out).
std::string FormatData(DWORD type, const std::vector<BYTE>& bytes);

}  // namespace Kavrel::RegTool
