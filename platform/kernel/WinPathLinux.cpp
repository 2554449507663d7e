// The host half of WinPath.h: drive mapping and case-insensitive look-up on Linux, the
// working folder, the program's own name, and the Win32 wrappers over FileSystem()->
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/kernel/File.h"
#include "platform/kernel/MachineRoot.h"
#include "platform/kernel/Module.h"
#include "platform/kernel/StringBuffer.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"

namespace Kavrel::Platform {
namespace fs = std::filesystem;

namespace {

// lstat does not follow symbolic links, so a link whose target is missing still counts as present.
bool EntryExists(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// The entry of `folder` whose name equals `name` ignoring case; the smallest such name
// when several differ only in case, so that the choice does not depend on listing order.
std::optional<std::string> FindNoCase(const fs::path& folder, const WString& name) {
  std::error_code ec;
  std::optional<std::string> best;
  // An error opening or reading the folder ends the scan with whatever was found so far; an
  // unreadable folder gives no match.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string candidate = it->path().filename().string();
    if (!EqualsNoCase(Utf8ToUtf16(candidate), name)) continue;
    // The byte-wise smallest name is kept: "Foo" wins over "foo" because 'F' sorts before 'f'.
    if (!best || candidate < *best) best = std::move(candidate);
  }
  return best;
}

// Components of a folded Windows path below its "X:\" root.
std::vector<WString> ComponentsBelowRoot(WStringView full) {
  std::vector<WString> parts;
  // Index 3 skips the "X:\" root.
  std::size_t start = 3;
  while (start < full.size()) {
    std::size_t end = full.find(u'\\', start);
    if (end == WStringView::npos) end = full.size();
    if (end > start) parts.emplace_back(full.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// `path` below `folder` (both absolute and normal)? Then the relative part.
std::optional<fs::path> RelativeBelow(const fs::path& path, const fs::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  // A trailing empty element of `folder` ("drive_c/") matches anything.
  if (f != folder.end() && !(std::next(f) == folder.end() && f->empty())) return std::nullopt;
  fs::path rel;
  // Empty elements, from trailing separators, are skipped, so `path` equal to `folder` gives an
  // empty relative path.
  for (; p != path.end(); ++p)
    if (!p->empty()) rel /= *p;
  return rel;
}

fs::path StripTrailingSeparator(fs::path p) {
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

fs::path ToHostPath(WStringView windowsPath, bool wow64Redirect) {
  WString full = GetFullPathName(windowsPath);
  if (full.empty()) return {};
  // Device names have no host file.
  if (full.rfind(u"\\\\.\\", 0) == 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return {};
  }
  // Redirection works on the folded path, so "..\System32" spellings are redirected too.
  if (wow64Redirect) full = ApplyWow64Redirection(full);

  // GetFullPathName leaves only C: and Z: here. Z: is the host's root.
  fs::path host = full[0] == u'C' ? Machine()->DriveC() : fs::path("/");
  bool resolving = true;
  for (const WString& part : ComponentsBelowRoot(full)) {
    std::string spelled = Utf16ToUtf8(part);
    if (resolving) {
      // The exact spelling is tried first so that it wins over any case variant.
      if (EntryExists(host / spelled)) {
        host /= spelled;
        continue;
      }
      if (auto found = FindNoCase(host, part)) {
        host /= *found;
        continue;
      }
      // Nothing below a missing component can exist: keep the caller's spelling.
      resolving = false;
    }
    // Once one component is missing, the rest keep the caller's spelling.
    // "c:\windows\newdir\f.txt" becomes drive_c/Windows/newdir/f.txt when only "Windows" exists.
    host /= spelled;
  }
  return host;
}

WString FromHostPath(const fs::path& hostPath) {
  std::error_code ec;
  // If the working folder cannot be read, the relative path is used as it stands.
  fs::path abs = hostPath.is_absolute() ? hostPath : fs::current_path(ec) / hostPath;
  abs = StripTrailingSeparator(abs.lexically_normal());
  const fs::path driveC = StripTrailingSeparator(Machine()->DriveC().lexically_normal());

  // A plain element comparison is tried first; symbolic links are resolved only when it fails.
  std::optional<fs::path> rel = RelativeBelow(abs, driveC);
  if (!rel) {
    // The same folder may be reached through a symbolic link on one side.
    fs::path canonicalC = fs::weakly_canonical(driveC, ec);
    fs::path canonicalPath = fs::weakly_canonical(abs, ec);
    if (!canonicalC.empty() && !canonicalPath.empty()) rel = RelativeBelow(canonicalPath, canonicalC);
  }
  WString out;
  std::string tail;
  if (rel) {
    out = u"C:\\";
    tail = rel->generic_string();
  } else {
    out = u"Z:\\";
    // Anything outside drive_c goes under Z: without its leading '/': /tmp/x becomes "Z:\tmp\x".
    tail = abs.generic_string().substr(1);
  }
  // drive_c itself gives "C:\".
  if (tail == ".") tail.clear();
  std::replace(tail.begin(), tail.end(), '/', '\\');
  return out + Utf8ToUtf16(tail);
}

DWORD GetCurrentDirectoryW(DWORD bufferLength, WCHAR* buffer) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  // The buffer rules of the other Get*DirectoryW functions apply: the length written, or the size
  // needed when short.
  return CopyToBuffer<char16_t>(FromHostPath(cwd), buffer, bufferLength);
}

BOOL SetCurrentDirectoryW(const WCHAR* path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  // ToHostPath sets the last error when it fails.
  fs::path host = ToHostPath(path);
  if (host.empty()) return FALSE_;
  struct stat st;
  // stat follows links, so a link to a folder is accepted.
  if (::stat(host.c_str(), &st) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE_;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE_;
  }
  // chdir changes the working folder of the whole host process, which is every thread's current
  // directory.
  if (::chdir(host.c_str()) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE_;
  }
  return TRUE_;
}

WString ModuleFileName() {
  fs::path self = HostProgramPath();
  return self.empty() ? WString() : FromHostPath(self);
}

DWORD GetModuleFileNameW(void* module, WCHAR* buffer, DWORD size) {
  // Only the running program itself, named by a null module, is known.
  if (module != nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  WString name = ModuleFileName();
  if (name.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  if (buffer == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // A short buffer gets the truncated name, terminated, and the buffer's size back.
  if (name.size() + 1 > size) {
    // size - 1 characters fit, leaving room for the terminator.
    std::copy_n(name.begin(), size - 1, buffer);
    buffer[size - 1] = u'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = u'\0';
  // The last error is cleared explicitly on success.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(name.size());
}

// --- Existence, attributes and directories go through the process's file system. ---

DWORD GetFileAttributesW(const WCHAR* path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  return FileSystem()->GetFileAttributes(path);
}

BOOL SetFileAttributesW(const WCHAR* path, DWORD attributes) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  return FileSystem()->SetFileAttributes(path, attributes);
}

BOOL PathFileExistsW(const WCHAR* path) {
  // A null path gives FALSE without setting the last error.
  return (path && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) ? TRUE_ : FALSE_;
}

bool FileExists(WStringView path) {
  DWORD attributes = FileSystem()->GetFileAttributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(WStringView path) {
  DWORD attributes = FileSystem()->GetFileAttributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

BOOL CreateDirectoryW(const WCHAR* path, const void*) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  return FileSystem()->CreateDirectory(path);
}

BOOL RemoveDirectoryW(const WCHAR* path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  return FileSystem()->RemoveDirectory(path);
}

int SHCreateDirectoryExW(void*, const WCHAR* path, const void*) {
  if (path == nullptr) return static_cast<int>(ERROR_INVALID_PARAMETER);
  WString full = GetFullPathName(path);
  if (full.empty()) return static_cast<int>(GetLastError());
  // The target itself is checked first, so an existing folder or file gets a distinct code.
  DWORD existing = FileSystem()->GetFileAttributes(full);
  if (existing != INVALID_FILE_ATTRIBUTES)
    return static_cast<int>((existing & FILE_ATTRIBUTE_DIRECTORY) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS);
  // Create each missing folder from the root down.
  for (std::size_t pos = 3; pos <= full.size(); ++pos) {
    // pos stops at each backslash and at the end, starting after "C:\". "C:\a\b" checks "C:\a" and
    // then "C:\a\b".
    if (pos != full.size() && full[pos] != u'\\') continue;
    WString prefix = full.substr(0, pos);
    DWORD attributes = FileSystem()->GetFileAttributes(prefix);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      // A file in place of a parent folder ends the walk.
      if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return static_cast<int>(ERROR_PATH_NOT_FOUND);
      continue;
    }
    // ERROR_ALREADY_EXISTS from CreateDirectory is accepted for that level; any other failure is
    // returned.
    if (!FileSystem()->CreateDirectory(prefix) && GetLastError() != ERROR_ALREADY_EXISTS)
      return static_cast<int>(GetLastError());
  }
  // The last error is cleared so that it matches the success code returned.
  SetLastError(ERROR_SUCCESS);
  return static_cast<int>(ERROR_SUCCESS);
}

}  // namespace Kavrel::Platform
