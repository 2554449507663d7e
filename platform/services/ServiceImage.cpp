#include "platform/services/ServiceImage.h"

#include "platform/kernel/CommandLine.h"
#include "platform/kernel/WinPath.h"

namespace Kavrel::Platform {
namespace {

// Turns the calling thread's WOW64 file-system redirection off for one scope.
class NativeFileSystem {
 public:
  NativeFileSystem() { disabled_ = Wow64DisableWow64FsRedirection(&old_) != FALSE_; }
  ~NativeFileSystem() {
    if (disabled_) Wow64RevertWow64FsRedirection(old_);
  }
  NativeFileSystem(const NativeFileSystem&) = delete;
  NativeFileSystem& operator=(const NativeFileSystem&) = delete;

 private:
  void* old_ = nullptr;
  bool disabled_ = false;
};

bool IsBlank(WCHAR c) { return c == u' ' || c == u'\t'; }

// The arguments of what follows the program on the command line.
std::vector<WString> ArgumentsOf(WStringView rest) {
  WString line = u"x ";
  line += rest;
  std::vector<WString> split = SplitCommandLine(line);
  if (!split.empty()) split.erase(split.begin());
  return split;
}

}  // namespace

DWORD ResolveServiceCommandLine(WStringView line, FoundProgram* program, std::vector<WString>* arguments) {
  NativeFileSystem native;
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  if (line.empty()) return ERROR_INVALID_PARAMETER;
  if (line.front() == u'"') {
    const std::size_t close = line.find(u'"', 1);
    const WStringView name = line.substr(1, close == WStringView::npos ? WStringView::npos : close - 1);
    if (DWORD e = FindProgram(name, program)) return e;
    *arguments = ArgumentsOf(close == WStringView::npos ? WStringView() : line.substr(close + 1));
    return ERROR_SUCCESS;
  }
  // Unquoted: the program's name may hold blanks; each blank is tried in turn, the
  // shortest name first, and the first error is the one reported.
  DWORD firstError = ERROR_SUCCESS;
  std::size_t end = 0;
  for (;;) {
    end = line.find_first_of(u" \t", end);
    const DWORD error = FindProgram(line.substr(0, end), program);
    if (error == ERROR_SUCCESS) {
      *arguments = ArgumentsOf(end == WStringView::npos ? WStringView() : line.substr(end));
      return ERROR_SUCCESS;
    }
    if (firstError == ERROR_SUCCESS) firstError = error;
    if (end == WStringView::npos) return firstError;
    ++end;
  }
}

}  // namespace Kavrel::Platform
