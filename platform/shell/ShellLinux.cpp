/*
 * Implements ShellExecuteW and ShellExecuteExW on a Linux host through a replaceable IShell
 * service. Open classifies the target. URLs go to a handler command taken from an environment
 * variable, $BROWSER or xdg-open. Names with no extension, or with .exe or .com, are looked up
 * with FindProgram and started with CreateProcessW. Any other existing file goes to the opener.
 * Failures travel as Win32 codes in an Outcome, and LinuxShell turns them into the last error plus
 * a ShellExecute error code in hInstApp.
 */
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/Process.h"
#include "platform/kernel/ServiceHolder.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"
#include "platform/shell/Shell.h"

namespace Kavrel::Platform {
namespace fs = std::filesystem;

namespace {

// What ShellExecuteW returns on success; any value above 32 means success.
constexpr std::intptr_t kSuccess = 42;

// An unset variable and an empty one both give an empty string, and callers treat both as "not
// set".
std::string EnvValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// A scheme of two or more characters before the colon, so "C:\x" is not a URL.
bool IsUrl(WStringView file, WString* scheme) {
  // A scheme must start with an ASCII letter.
  if (file.empty() || !((file[0] >= u'a' && file[0] <= u'z') || (file[0] >= u'A' && file[0] <= u'Z')))
    return false;
  std::size_t i = 1;
  while (i < file.size()) {
    const WCHAR c = file[i];
    const bool schemeChar = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                            (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
    if (!schemeChar) break;
    ++i;
  }
  // "mailto:x" stops with i = 6 at the colon and yields the scheme "mailto". A colon that ends the
  // text or comes after a single letter is not a URL.
  if (i < 2 || i >= file.size() || file[i] != u':') return false;
  *scheme = ToLower(file.substr(0, i));
  return true;
}

// Splits on spaces and tabs, so runs of blanks give no empty words: "  a\t b " yields {"a", "b"}.
std::vector<std::string> SplitBlanks(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) parts.push_back(text.substr(start, i - start));
  }
  return parts;
}

// The command that opens `target`: the program of `overrideVariable`, else (for web
// pages) the first command of $BROWSER, else xdg-open. The target is one argument.
void HandlerCommand(const char* overrideVariable, bool webPage, const std::string& target,
                    std::string* program, std::vector<std::string>* args) {
  if (std::string chosen = EnvValue(overrideVariable); !chosen.empty()) {
    *program = chosen;
    *args = {target};
    return;
  }
  if (webPage) {
    const std::string browsers = EnvValue("BROWSER");
    // Only the command before the first ':' is used. For BROWSER="firefox %s:other" the words are
    // {"firefox", "%s"}, and "%s" then becomes the target.
    std::vector<std::string> words = SplitBlanks(browsers.substr(0, browsers.find(':')));
    if (!words.empty()) {
      bool substituted = false;
      for (std::string& w : words) {
        // The search resumes after the inserted target, so a "%s" inside the target itself is not
        // replaced again.
        for (std::size_t at = w.find("%s"); at != std::string::npos; at = w.find("%s", at + target.size())) {
          w.replace(at, 2, target);
          substituted = true;
        }
      }
      // Without a "%s" placeholder, the target becomes the last argument.
      if (!substituted) words.push_back(target);
      *program = words.front();
      args->assign(words.begin() + 1, words.end());
      return;
    }
  }
  *program = "xdg-open";
  *args = {target};
}

// Maps Win32 errors to ShellExecute's SE_ERR codes. Any error not listed, ERROR_NO_ASSOCIATION
// among them, becomes SE_ERR_NOASSOC.
int ShellErrorFor(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
      return SE_ERR_PNF;
    case ERROR_ACCESS_DENIED:
      return SE_ERR_ACCESSDENIED;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return SE_ERR_OOM;
    case ERROR_BAD_EXE_FORMAT:
      return SE_ERR_BAD_FORMAT;
    case ERROR_SHARING_VIOLATION:
      return SE_ERR_SHARE;
    default:
      return SE_ERR_NOASSOC;
  }
}

// The result of one open. When process is set, the receiver must either hand it on or close it.
struct Outcome {
  DWORD error = ERROR_SUCCESS;
  HANDLE process = nullptr;
};

Outcome OpenWithHandler(const char* overrideVariable, bool webPage, const std::string& target) {
  std::string program;
  std::vector<std::string> args;
  HandlerCommand(overrideVariable, webPage, target, &program, &args);
  Outcome out;
  const DWORD error = StartHostProgram(program, args, &out.process);
  // No handler to start: the target has no association here.
  if (error != ERROR_SUCCESS) out.error = ERROR_NO_ASSOCIATION;
  return out;
}

// A drive-qualified name ("C:...") or a leading slash or backslash makes a path absolute; an empty
// path counts as relative.
bool IsRelative(WStringView path) {
  if (path.size() >= 2 && path[1] == u':') return false;
  return path.empty() || (path[0] != u'\\' && path[0] != u'/');
}

// The dot must come after the last separator, so "a.d\\file" has no extension. The result keeps
// the dot, for example ".exe".
WStringView ExtensionOf(WStringView path) {
  const std::size_t separator = path.find_last_of(u"\\/");
  const std::size_t dot = path.find_last_of(u'.');
  if (dot == WStringView::npos || (separator != WStringView::npos && dot < separator)) return {};
  return path.substr(dot);
}

Outcome StartProgram(const FoundProgram& program, const WCHAR* parameters, const WCHAR* directory, int show) {
  // The program path is quoted so that spaces inside it stay one argument.
  WString commandLine = u"\"" + program.windowsPath + u"\"";
  if (parameters && *parameters) {
    commandLine += u' ';
    commandLine += parameters;
  }
  STARTUPINFOW startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(show);
  PROCESS_INFORMATION info;
  Outcome out;
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE_, 0, nullptr,
                      directory && *directory ? directory : nullptr, &startup, &info)) {
    out.error = GetLastError();
    return out;
  }
  // Only the process handle is handed on, so the thread handle is closed at once.
  CloseHandle(info.hThread);
  out.process = info.hProcess;
  return out;
}

Outcome Open(const SHELLEXECUTEINFOW& info) {
  Outcome out;
  // Only a missing or empty verb, or "open" in any case, is handled; every other verb fails with
  // no association.
  if (info.lpVerb && *info.lpVerb && !EqualsNoCase(WStringView(info.lpVerb), u"open")) {
    out.error = ERROR_NO_ASSOCIATION;
    return out;
  }
  if (!info.lpFile || !*info.lpFile) {
    out.error = ERROR_FILE_NOT_FOUND;
    return out;
  }
  const WStringView file(info.lpFile);
  WString scheme;
  if (IsUrl(file, &scheme)) {
    const bool webPage = scheme == u"http" || scheme == u"https";
    return OpenWithHandler(webPage ? "KAVREL_BROWSER" : "KAVREL_OPENER", webPage, Utf16ToUtf8(file));
  }

  // A relative name is looked for in the given folder first.
  WString path(file);
  // Only a relative name is combined with the folder; an absolute name is used as given.
  const bool inDirectory = info.lpDirectory && *info.lpDirectory && IsRelative(file);
  if (inDirectory) path = PathCombine(info.lpDirectory, file);

  const WStringView extension = ExtensionOf(path);
  const bool programName =
      extension.empty() || EqualsNoCase(extension, u".exe") || EqualsNoCase(extension, u".com");
  if (programName) {
    FoundProgram program;
    DWORD error = FindProgram(path, &program);
    // When the name is not found in the given folder, FindProgram is retried with the name as the
    // caller gave it.
    if (error != ERROR_SUCCESS && inDirectory) error = FindProgram(file, &program);
    if (error == ERROR_SUCCESS) return StartProgram(program, info.lpParameters, info.lpDirectory, info.nShow);
    // A name with no extension that is not a program is then tried as a plain file. With .exe or
    // .com, the lookup's error is final.
    if (!extension.empty()) {
      out.error = error;
      return out;
    }
  }

  const fs::path host = ToHostPath(path);
  std::error_code ec;
  if (host.empty() || !fs::exists(host, ec)) {
    // A missing file in an existing folder gives ERROR_FILE_NOT_FOUND; a missing folder, or no
    // host path at all, gives ERROR_PATH_NOT_FOUND.
    out.error = !host.empty() && fs::is_directory(host.parent_path(), ec) ? ERROR_FILE_NOT_FOUND
                                                                          : ERROR_PATH_NOT_FOUND;
    return out;
  }
  return OpenWithHandler("KAVREL_OPENER", false, host.string());
}

class LinuxShell final : public IShell {
 public:
  BOOL ShellExecuteEx(SHELLEXECUTEINFOW* info) override {
    if (!info) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE_;
    }
    // Cleared first, so a failed call never leaves an old handle in the structure.
    info->hProcess = nullptr;
    Outcome out = Open(*info);
    if (out.error != ERROR_SUCCESS) {
      // On failure, hInstApp carries the SE_ERR code (at most 32) cast to a handle, as callers
      // compare it against 32.
      info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(ShellErrorFor(out.error)));
      SetLastError(out.error);
      return FALSE_;
    }
    info->hInstApp = reinterpret_cast<HINSTANCE>(kSuccess);
    // The process handle reaches the caller only with SEE_MASK_NOCLOSEPROCESS; otherwise it is
    // closed here.
    if (out.process) {
      if (info->fMask & SEE_MASK_NOCLOSEPROCESS)
        info->hProcess = out.process;
      else
        CloseHandle(out.process);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE_;
  }
};

std::shared_ptr<IShell> MakeShell() { return std::make_shared<LinuxShell>(); }

// Never destroyed, so that code running while the program exits can still use it.
ServiceHolder<IShell>& ShellHolder() {
  // The holder is created on first use, with MakeShell supplying the default service until
  // SetShell substitutes another.
  static auto* holder = new ServiceHolder<IShell>(&MakeShell);
  return *holder;
}

}  // namespace

std::shared_ptr<IShell> Shell() { return ShellHolder().Get(); }

void SetShell(std::shared_ptr<IShell> shell) { ShellHolder().Substitute(std::move(shell)); }

HINSTANCE ShellExecuteW(HWND hwnd, const WCHAR* verb, const WCHAR* file, const WCHAR* parameters,
                        const WCHAR* directory, int show) {
  SHELLEXECUTEINFOW info;
  info.hwnd = hwnd;
  info.lpVerb = verb;
  info.lpFile = file;
  info.lpParameters = parameters;
  info.lpDirectory = directory;
  info.nShow = show;
  Shell()->ShellExecuteEx(&info);
  // Callers read success from hInstApp: kSuccess (above 32), or an SE_ERR code on failure.
  return info.hInstApp;
}

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) { return Shell()->ShellExecuteEx(info); }

}  // namespace Kavrel::Platform
