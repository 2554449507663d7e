// The OS-independent half of WinPath.h: path normalisation, WOW64 redirection of names,
// environment expansion and the shell's path joining.
#include "platform/kernel/WinPath.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/kernel/Environment.h"
#include "platform/kernel/MachineRoot.h"
#include "platform/kernel/StringBuffer.h"
#include "platform/kernel/Text.h"

namespace Kavrel::Platform {
namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }
bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool HasDrive(WStringView p) { return p.size() >= 2 && IsDriveLetter(p[0]) && p[1] == u':'; }

// Characters Windows refuses in a file name (the drive colon is handled before).
bool IsForbiddenNameChar(char16_t c) {
  return c < 32 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' || c == u'*';
}

std::vector<WString> SplitComponents(WStringView rest) {
  std::vector<WString> parts;
  WString current;
  for (char16_t c : rest) {
    if (IsSeparator(c)) {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

// Folds `.` and `..` into `stack`; `..` stops at the root.
void PushFolded(std::vector<WString>& stack, const std::vector<WString>& parts) {
  for (const WString& part : parts) {
    if (part == u".") continue;
    if (part == u"..") {
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    stack.push_back(part);
  }
}

WString Join(const WString& root, const std::vector<WString>& parts) {
  WString out = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back(u'\\');
    out += parts[i];
  }
  return out;
}

WStringView FromZ(const WCHAR* s) { return s ? WStringView(s) : WStringView(); }

}  // namespace

WString GetFullPathName(WStringView input) {
  if (input.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  WString path(input);
  // Win32 and NT namespace prefixes name the same files.
  if (path.size() >= 4 && IsSeparator(path[0]) && (path[1] == u'?' || IsSeparator(path[1])) &&
      path[2] == u'?' && IsSeparator(path[3])) {
    path.erase(0, 4);
  } else if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] == u'.' &&
             IsSeparator(path[3])) {
    // Device names (\\.\NAME) have no host file; they are passed through unchanged.
    return u"\\\\.\\" + path.substr(4);
  }
  // Any double separator still leading after the prefixes are handled is a UNC name such as
  // "\\server\share", and no server exists.
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    SetLastError(ERROR_BAD_NETPATH);
    return {};
  }

  WString root;
  WString base;  // the folder a relative remainder starts from
  WStringView rest;
  if (HasDrive(path)) {
    // The drive letter is uppercased: "c:foo" gives root "C:\" and rest "foo".
    root = WString{ToUpperChar(path[0]), u':', u'\\'};
    rest = WStringView(path).substr(2);
    if (rest.empty() || !IsSeparator(rest[0])) {
      // "C:x" is relative to the current directory when that is on the same drive.
      WString cwd = GetFullPathName(u".\\");
      // Base is set only when the current directory is on the same drive. With the current
      // directory at "Z:\home", "C:x" resolves from C:'s root to "C:\x".
      if (!cwd.empty() && cwd[0] == root[0]) base = cwd;
    }
  } else {
    WString cwd;
    // A zero-sized buffer makes the call return the size needed including the terminator. The
    // second call returns the characters written without it, and the string is trimmed to that
    // count.
    DWORD need = GetCurrentDirectoryW(0, nullptr);
    cwd.resize(need);
    cwd.resize(GetCurrentDirectoryW(need, cwd.data()));
    // Fewer than three characters cannot hold an "X:\" root.
    if (cwd.size() < 3) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return {};
    }
    root = cwd.substr(0, 3);
    rest = path;
    // A path starting with a separator ("\x") gets no base, so it starts at the current drive's
    // root.
    if (!IsSeparator(path[0])) base = cwd;
  }
  // Only C: and Z: are mapped to host folders.
  if (root[0] != u'C' && root[0] != u'Z') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }

  std::vector<WString> stack;
  // The base's components are pushed first; substr(3) skips its "X:\" root.
  if (!base.empty()) PushFolded(stack, SplitComponents(WStringView(base).substr(3)));
  std::vector<WString> parts = SplitComponents(rest);
  for (const WString& part : parts) {
    // All components are checked before folding, so a bad name later removed by ".." still fails:
    // "a<\..\b" is ERROR_INVALID_NAME.
    if (std::any_of(part.begin(), part.end(), IsForbiddenNameChar)) {
      SetLastError(ERROR_INVALID_NAME);
      return {};
    }
  }
  PushFolded(stack, parts);
  // Windows drops trailing dots and blanks of the last name ("Log.log." is "Log.log").
  if (!stack.empty()) {
    WString& last = stack.back();
    while (!last.empty() && (last.back() == u'.' || last.back() == u' ')) last.pop_back();
    // A last name made only of dots or blanks, such as "...", is stripped to nothing and removed.
    if (last.empty()) stack.pop_back();
  }
  // The root already ends with `\`, so an empty stack gives "C:\".
  return Join(root, stack);
}

DWORD GetFullPathNameW(const WCHAR* fileName, DWORD bufferLength, WCHAR* buffer, WCHAR** filePart) {
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WString full = GetFullPathName(fileName);
  if (full.empty()) return 0;
  DWORD n = CopyToBuffer<char16_t>(full, buffer, bufferLength);
  // filePart is set only when the whole path was copied, because a short buffer returns the needed
  // size, which is one more than the length. A root or a name ending in `\` has no file part.
  if (filePart && n == full.size()) {
    std::size_t slash = full.find_last_of(u'\\');
    *filePart = (slash == WString::npos || slash + 1 == full.size()) ? nullptr : buffer + slash + 1;
  }
  return n;
}

// --- WOW64 redirection ----------------------------------------------------------------

namespace {

// This flag is per thread, so disabling redirection on one thread leaves the others redirected.
thread_local bool t_redirectionDisabled = false;

// A sentinel for the opaque old value, distinct from null.
void* const kRedirectionWasOn = reinterpret_cast<void*>(std::uintptr_t{1});
// There are two distinct values so that a revert can restore the state before the matching
// disable, including nested disables. Any other pointer is rejected.
void* const kRedirectionWasOff = reinterpret_cast<void*>(std::uintptr_t{2});

// Length of `prefix` when `path` is `prefix` or starts with `prefix\`, else 0.
std::size_t MatchFolder(WStringView path, WStringView prefix) {
  if (path.size() < prefix.size() || !EqualsNoCase(path.substr(0, prefix.size()), prefix)) return 0;
  // The match must end at a component boundary, so "C:\Windows\System32Extra" gives 0.
  if (path.size() > prefix.size() && path[prefix.size()] != u'\\') return 0;
  return prefix.size();
}

}  // namespace

BOOL Wow64DisableWow64FsRedirection(void** oldValue) {
  if (!Machine()->IsWow64Process()) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE_;
  }
  // The value reports whether this thread was already disabled before this call.
  if (oldValue) *oldValue = t_redirectionDisabled ? kRedirectionWasOff : kRedirectionWasOn;
  t_redirectionDisabled = true;
  return TRUE_;
}

BOOL Wow64RevertWow64FsRedirection(void* oldValue) {
  if (!Machine()->IsWow64Process()) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE_;
  }
  if (oldValue != kRedirectionWasOn && oldValue != kRedirectionWasOff) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  t_redirectionDisabled = oldValue == kRedirectionWasOff;
  return TRUE_;
}

bool IsWow64RedirectionActive() { return Machine()->IsWow64Process() && !t_redirectionDisabled; }

WString ApplyWow64Redirection(WStringView full) {
  // Processes that are not WOW64 see every path unchanged, Sysnative included.
  if (!Machine()->IsWow64Process()) return WString(full);
  // Sysnative is how a 32-bit process names the real System32.
  if (std::size_t n = MatchFolder(full, u"C:\\Windows\\Sysnative"))
    return u"C:\\Windows\\System32" + WString(full.substr(n));
  // Sysnative is mapped above before this check, so it still reaches System32 while redirection is
  // disabled.
  if (t_redirectionDisabled) return WString(full);
  std::size_t n = MatchFolder(full, u"C:\\Windows\\System32");
  if (n == 0) return WString(full);
  // Folders Windows leaves shared between the two views.
  static const WStringView kExempt[] = {u"catroot",      u"catroot2", u"driverstore",
                                        u"drivers\\etc", u"logfiles", u"spool"};
  // The text after "System32\". For System32 itself it is empty, matches no exemption, and the
  // folder maps to SysWOW64.
  WStringView below = full.size() > n ? full.substr(n + 1) : WStringView();
  for (WStringView exempt : kExempt)
    if (MatchFolder(below, exempt)) return WString(full);
  return u"C:\\Windows\\SysWOW64" + WString(full.substr(n));
}

// --- Well-known folders -------------------------------------------------------------

WString WindowsDirectory() { return u"C:\\Windows"; }
WString SystemDirectory() { return u"C:\\Windows\\system32"; }

DWORD GetWindowsDirectoryW(WCHAR* buffer, DWORD size) {
  return CopyToBuffer<char16_t>(WindowsDirectory(), buffer, size);
}
DWORD GetSystemDirectoryW(WCHAR* buffer, DWORD size) {
  return CopyToBuffer<char16_t>(SystemDirectory(), buffer, size);
}

DWORD GetSystemWow64DirectoryW(WCHAR* buffer, DWORD size) {
  // Only 64-bit Windows has this folder.
  if (!Machine()->Is64BitWindows()) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
  }
  return CopyToBuffer<char16_t>(u"C:\\Windows\\SysWOW64", buffer, size);
}

WString TempPath() {
  std::optional<WString> dir;
  // The first variable that exists and is not empty wins. An empty TMP falls through to TEMP.
  for (WStringView name : {WStringView(u"TMP"), WStringView(u"TEMP"), WStringView(u"USERPROFILE")}) {
    dir = GetEnvironmentVariable(name);
    if (dir && !dir->empty()) break;
  }
  // A value that cannot be made a full path, such as a UNC or D: path, falls back to the Windows
  // folder like an unset one.
  WString full = (dir && !dir->empty()) ? GetFullPathName(*dir) : WString();
  if (full.empty()) full = WindowsDirectory();
  // full is never empty here, and a drive root such as "C:\" already ends with `\`.
  if (full.back() != u'\\') full.push_back(u'\\');
  return full;
}

DWORD GetTempPathW(DWORD size, WCHAR* buffer) { return CopyToBuffer<char16_t>(TempPath(), buffer, size); }

// --- Environment expansion ------------------------------------------------------------

WString ExpandEnvironmentStrings(WStringView source) {
  WString out;
  std::size_t i = 0;
  while (i < source.size()) {
    if (source[i] != u'%') {
      out.push_back(source[i++]);
      continue;
    }
    std::size_t close = source.find(u'%', i + 1);
    if (close == WStringView::npos) {
      // A percent sign with no closing one is copied with the rest of the text.
      out.append(source.substr(i));
      break;
    }
    WStringView name = source.substr(i + 1, close - i - 1);
    // An empty name ("%%") counts as unknown.
    std::optional<WString> value = name.empty() ? std::nullopt : GetEnvironmentVariable(name);
    if (value) {
      out += *value;
      i = close + 1;
    } else {
      // Left as it stands; the closing percent sign may open the next reference.
      out.push_back(u'%');
      out.append(name);
      // Stopping at the closing sign lets it open the next reference: with NOPE unset,
      // "%NOPE%PATH%" gives "%NOPE" followed by PATH's value.
      i = close;
    }
  }
  return out;
}

DWORD ExpandEnvironmentStringsW(const WCHAR* source, WCHAR* destination, DWORD size) {
  if (source == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WString expanded = ExpandEnvironmentStrings(source);
  // The count includes the terminator and is returned whether or not anything was written.
  const DWORD need = static_cast<DWORD>(expanded.size() + 1);
  if (destination && need <= size) {
    std::copy(expanded.begin(), expanded.end(), destination);
    destination[expanded.size()] = u'\0';
  }
  return need;
}

// --- The shell's path helpers -----------------------------------------------------

namespace {

// What `..` never removes from a path: "X:\", "X:", "\\server\share\", "\".
std::size_t ShellRootLength(WStringView p) {
  // "C:\x" keeps 3 characters, while "C:" or "C:x" keeps 2.
  if (HasDrive(p)) return (p.size() > 2 && p[2] == u'\\') ? 3 : 2;
  if (p.size() >= 2 && p[0] == u'\\' && p[1] == u'\\') {
    // For "\\srv\share\x" the root runs through the backslash after "share". "\\srv" or
    // "\\srv\share" with nothing after is all root.
    std::size_t server = p.find(u'\\', 2);
    if (server == WStringView::npos) return p.size();
    std::size_t share = p.find(u'\\', server + 1);
    return share == WStringView::npos ? p.size() : share + 1;
  }
  // "\x" keeps only the leading backslash.
  if (!p.empty() && p[0] == u'\\') return 1;
  return 0;
}

WStringView ShellRoot(WStringView p) { return p.substr(0, ShellRootLength(p)); }

bool CopyToMaxPath(const WString& value, WCHAR* destination) {
  // MAX_PATH counts the terminator, so a value of MAX_PATH characters does not fit. The
  // destination is emptied instead.
  if (value.size() >= static_cast<std::size_t>(MAX_PATH)) {
    destination[0] = u'\0';
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  std::copy(value.begin(), value.end(), destination);
  destination[value.size()] = u'\0';
  return true;
}

}  // namespace

WString PathCanonicalize(WStringView path) {
  const std::size_t rootLength = ShellRootLength(path);
  WString root(path.substr(0, rootLength));
  WStringView rest = path.substr(rootLength);

  std::vector<WString> parts;
  std::size_t start = 0;
  // The `<=` lets a trailing `\` yield a final empty piece. Empty pieces, from repeated separators
  // too, are skipped below.
  while (start <= rest.size()) {
    std::size_t end = rest.find(u'\\', start);
    if (end == WStringView::npos) end = rest.size();
    parts.emplace_back(rest.substr(start, end - start));
    start = end + 1;
  }
  // A trailing backslash after a name survives; one after `.` or `..` does not.
  const bool trailingSlash = rest.size() > 0 && rest.back() == u'\\';
  std::vector<WString> stack;
  bool lastWasName = false;
  for (const WString& part : parts) {
    if (part.empty()) continue;
    // This tracks the kind of the last non-empty piece only, to decide on the trailing backslash.
    lastWasName = part != u"." && part != u"..";
    PushFolded(stack, {part});
  }
  WString out = Join(root, stack);
  // "C:\a\b\" keeps its final `\`, while "C:\a\.\" gives "C:\a".
  if (trailingSlash && lastWasName && !stack.empty()) out.push_back(u'\\');
  // A bare drive such as "C:" or "C:x\.." ends as "C:\".
  if (out.size() == 2 && HasDrive(out)) out.push_back(u'\\');
  // An empty result, for example from empty input, becomes "\".
  if (out.empty()) out = u"\\";
  return out;
}

WString PathCombine(WStringView dir, WStringView file) {
  if (file.empty()) return PathCanonicalize(dir);
  // A file with a drive or a UNC name ignores dir entirely.
  if (dir.empty() || HasDrive(file) || (file.size() >= 2 && file[0] == u'\\' && file[1] == u'\\'))
    return PathCanonicalize(file);
  WString joined;
  if (file[0] == u'\\') {
    joined = WString(ShellRoot(dir));
    // A relative dir has no root, so "\x" becomes "\x".
    if (joined.empty() || joined.back() != u'\\') joined.push_back(u'\\');
    joined += file.substr(1);
  } else {
    joined = WString(dir);
    // dir is not empty here, so back() is valid. "C:\a" with "..\b" joins to "C:\a\..\b" and
    // canonicalises to "C:\b".
    if (joined.back() != u'\\') joined.push_back(u'\\');
    joined += file;
  }
  return PathCanonicalize(joined);
}

WString PathAppend(WStringView path, WStringView more) {
  if (!(more.size() >= 2 && more[0] == u'\\' && more[1] == u'\\'))
    while (!more.empty() && more[0] == u'\\') more.remove_prefix(1);
  return PathCombine(path, more);
}

BOOL PathCanonicalizeW(WCHAR* destination, const WCHAR* source) {
  if (destination == nullptr || source == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  return CopyToMaxPath(PathCanonicalize(source), destination) ? TRUE_ : FALSE_;
}

WCHAR* PathCombineW(WCHAR* destination, const WCHAR* dir, const WCHAR* file) {
  // One of dir and file may be null; FromZ turns it into an empty view.
  if (destination == nullptr || (dir == nullptr && file == nullptr)) {
    if (destination) destination[0] = u'\0';
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // dir and destination may be the same buffer: build the result first.
  WString combined = PathCombine(FromZ(dir), FromZ(file));
  return CopyToMaxPath(combined, destination) ? destination : nullptr;
}

BOOL PathAppendW(WCHAR* path, const WCHAR* more) {
  if (path == nullptr || more == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  WString appended = PathAppend(path, more);
  // The result is built in a WString before it is copied over `path`, which is both input and
  // output.
  return CopyToMaxPath(appended, path) ? TRUE_ : FALSE_;
}

}  // namespace Kavrel::Platform
