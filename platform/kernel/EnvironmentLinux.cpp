// The Windows environment kept in the real process environment (setenv), so that
// children started by any means inherit it.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/kernel/ComputerName.h"
#include "platform/kernel/Environment.h"
#include "platform/kernel/MachineRoot.h"
#include "platform/kernel/StringBuffer.h"
#include "platform/kernel/Text.h"

// The process environment, scanned directly to find stored spellings and to list every entry.
extern char** environ;

namespace Kavrel::Platform {
namespace {

// Names the machine root whose Windows variables this environment holds; a child on the
// same root keeps what it inherited instead of resetting it.
constexpr const char* kSeededFor = "KAVREL_WINDOWS_ENV";

// Guards every read and change of the environment and of g_seededGeneration in this file.
std::recursive_mutex g_lock;
// Machine generation for which the environment was last checked; EnsureLocked skips all work while
// it matches.
unsigned g_seededGeneration = ~0u;

// Name part of "NAME=value"; Windows' hidden "=C:" style entries keep their leading '='.
std::string_view EntryName(std::string_view entry) {
  // Searching from index 1 keeps a leading '=' in the name, so "=C:=C:\x" gives "=C:".
  std::size_t eq = entry.find('=', 1);
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

// The stored spelling of a variable: an exact match first, else one equal ignoring case.
std::optional<std::string> FindName(std::string_view name) {
  std::optional<std::string> other;
  // An exact match returns at once even after a case-insensitive one was seen: with both Path and
  // PATH set, looking up PATH finds PATH.
  for (char** e = environ; e && *e; ++e) {
    std::string_view entryName = EntryName(*e);
    if (entryName == name) return std::string(entryName);
    if (!other && EqualsNoCase(entryName, name)) other = std::string(entryName);
  }
  return other;
}

std::optional<std::string> GetUtf8(std::string_view name) {
  auto stored = FindName(name);
  if (!stored) return std::nullopt;
  // Uses the stored spelling because getenv compares names case-sensitively.
  const char* v = ::getenv(stored->c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Replaces every spelling of the name; a null value removes it.
void SetUtf8(std::string_view name, const char* value) {
  // Loops because several spellings, such as Temp and TEMP, may coexist. It stops if unsetenv
  // fails, so an entry that cannot be removed does not loop forever.
  while (auto stored = FindName(name))
    if (::unsetenv(stored->c_str()) != 0) break;
  // The new entry takes the caller's spelling.
  if (value) ::setenv(std::string(name).c_str(), value, 1);
}

// The folder host tools use for temporary files, taken before TMP and TEMP change.
std::string HostTempFolder() {
  for (const char* name : {"TMP", "TEMP"}) {
    const char* v = ::getenv(name);
    std::error_code ec;
    // Only absolute paths to existing directories count, so a Windows-style value already in TMP
    // is skipped.
    if (v && v[0] == '/' && std::filesystem::is_directory(v, ec)) return v;
  }
  return "/tmp";
}

void SeedWindowsVariables(const MachineRoot& machine) {
  // Runs before TMP and TEMP are replaced below, so the host folder comes from their old values.
  if (!::getenv("TMPDIR")) ::setenv("TMPDIR", HostTempFolder().c_str(), 1);

  const std::string user = machine.UserName();
  const std::string profile = "C:\\Users\\" + user;
  const bool x64 = machine.Is64BitWindows();
  // A 32-bit process sees the x86 program folders under their plain names.
  const std::string programFiles = x64 ? "C:\\Program Files (x86)" : "C:\\Program Files";
  // hardware_concurrency may return 0; at least 1 is reported.
  const std::string processors = std::to_string(std::max(1u, std::thread::hardware_concurrency()));

  struct Variable {
    const char* name;
    std::string value;
    // When present is false, the variable is removed, so a 32-bit root drops x64-only names
    // inherited from elsewhere.
    bool present;
  };
  const Variable table[] = {
      {"SystemRoot", "C:\\Windows", true},
      {"windir", "C:\\Windows", true},
      {"SystemDrive", "C:", true},
      {"ProgramFiles", programFiles, true},
      {"ProgramFiles(x86)", "C:\\Program Files (x86)", x64},
      {"ProgramW6432", "C:\\Program Files", x64},
      {"CommonProgramFiles", programFiles + "\\Common Files", true},
      {"CommonProgramFiles(x86)", "C:\\Program Files (x86)\\Common Files", x64},
      {"CommonProgramW6432", "C:\\Program Files\\Common Files", x64},
      {"ProgramData", "C:\\ProgramData", true},
      {"ALLUSERSPROFILE", "C:\\ProgramData", true},
      {"PUBLIC", "C:\\Users\\Public", true},
      {"USERPROFILE", profile, true},
      {"APPDATA", profile + "\\AppData\\Roaming", true},
      {"LOCALAPPDATA", profile + "\\AppData\\Local", true},
      {"TEMP", profile + "\\AppData\\Local\\Temp", true},
      {"TMP", profile + "\\AppData\\Local\\Temp", true},
      {"HOMEDRIVE", "C:", true},
      {"HOMEPATH", "\\Users\\" + user, true},
      {"USERNAME", user, true},
      {"COMPUTERNAME", ComputerNetBiosName(), true},
      {"OS", "Windows_NT", true},
      {"PROCESSOR_ARCHITECTURE", "x86", true},
      {"PROCESSOR_ARCHITEW6432", "AMD64", x64},
      {"NUMBER_OF_PROCESSORS", processors, true},
      {"PATHEXT", ".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC", true},
      {"ComSpec", "C:\\Windows\\system32\\cmd.exe", true},
  };
  // Each entry replaces every spelling of its name; the marker naming the machine root is set only
  // after the whole table.
  for (const Variable& v : table) SetUtf8(v.name, v.present ? v.value.c_str() : nullptr);
  ::setenv(kSeededFor, machine.Path().c_str(), 1);
}

void EnsureLocked() {
  const unsigned generation = MachineGeneration();
  if (generation == g_seededGeneration) return;
  // Holding the shared pointer keeps the root alive while seeding reads from it.
  const std::shared_ptr<MachineRoot> machineHeld = Machine();
  MachineRoot& machine = *machineHeld;
  const char* seededFor = ::getenv(kSeededFor);
  // An environment inherited from a parent on the same root is kept; a missing or different marker
  // triggers a full reseed.
  if (!seededFor || machine.Path() != std::filesystem::path(seededFor)) SeedWindowsVariables(machine);
  g_seededGeneration = generation;
}

bool ValidName(std::string_view name) { return !name.empty() && name.find('=') == std::string_view::npos; }

}  // namespace

void EnsureWindowsEnvironment() {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  EnsureLocked();
}

std::optional<WString> GetEnvironmentVariable(WStringView name) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  EnsureLocked();
  auto value = GetUtf8(Utf16ToUtf8(name));
  if (!value) return std::nullopt;
  return Utf8ToUtf16(*value);
}

bool SetEnvironmentVariable(WStringView name, std::optional<WStringView> value) {
  const std::string narrowName = Utf16ToUtf8(name);
  // Checked before locking or seeding, so an invalid name fails without touching the environment.
  if (!ValidName(narrowName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  EnsureLocked();
  if (value) {
    SetUtf8(narrowName, Utf16ToUtf8(*value).c_str());
  } else {
    SetUtf8(narrowName, nullptr);
  }
  return true;
}

DWORD GetEnvironmentVariableW(const WCHAR* name, WCHAR* buffer, DWORD size) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto value = GetEnvironmentVariable(name);
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  // An empty value exists: 0 with no error.
  SetLastError(ERROR_SUCCESS);
  return CopyToBuffer<char16_t>(*value, buffer, size);
}

BOOL SetEnvironmentVariableW(const WCHAR* name, const WCHAR* value) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  std::optional<WStringView> v;
  if (value) v = WStringView(value);
  return SetEnvironmentVariable(name, v) ? TRUE_ : FALSE_;
}

DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The name goes from code page 936 to UTF-16 and then to UTF-8 for the lookup, and the value
  // comes back to code page 936.
  auto value = GetEnvironmentVariable(Cp936ToUtf16(name));
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  // Sizes count code page 936 bytes, which can differ from the UTF-16 length.
  return CopyToBuffer<char>(Utf16ToCp936(*value), buffer, size);
}

BOOL SetEnvironmentVariableA(const char* name, const char* value) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  std::optional<WString> wideValue;
  // A null value stays absent, so the call removes the variable.
  if (value) wideValue = Cp936ToUtf16(value);
  std::optional<WStringView> v;
  if (wideValue) v = WStringView(*wideValue);
  return SetEnvironmentVariable(Cp936ToUtf16(name), v) ? TRUE_ : FALSE_;
}

std::vector<WString> GetEnvironmentStrings() {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  EnsureLocked();
  std::vector<WString> out;
  // Lists entries with their stored spellings, including the Linux variables that were left alone.
  for (char** e = environ; e && *e; ++e) out.push_back(Utf8ToUtf16(*e));
  return out;
}

}  // namespace Kavrel::Platform
