#include "engine/ItemInstall.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/Digest.h"
#include "engine/ConfigDocument.h"
#include "engine/DownloadFolder.h"
#include "engine/FileVerify.h"
#include "engine/InstallerCommand.h"
#include "engine/PackageName.h"
#include "net/Download.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/kernel/WinPath.h"
#include "platform/shell/Shell.h"
#include "platform/user/Window.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;

constexpr std::array<std::pair<const char*, DigestAlgorithm>, 3> kPackageDigests = {{
    {"md5", DigestAlgorithm::MD5},
    {"sha1", DigestAlgorithm::SHA1},
    {"sm3", DigestAlgorithm::SM3},
}};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IsHttpsAddress(WStringView url) {
  constexpr WStringView kScheme = u"https://";
  return url.size() >= kScheme.size() && EqualsNoCase(url.substr(0, kScheme.size()), kScheme);
}

std::string ForLog(WStringView text) { return Utf16ToUtf8(text); }

// Fetches the package by way of "<package>.download", so that a transfer cut off half
// way never lies under the package's own name, where a later repair would take it for
// a complete package.
bool DownloadPackage(const ConfigEntry& entry, const WString& url, const WString& package) {
  const WString partial = package + u".download";
  void* const context = reinterpret_cast<void*>(static_cast<std::intptr_t>(entry.observerContext));
  const HRESULT hr = Network::GetHttpFile(url, partial, entry.downloadObserver, context);
  if (FAILED(hr)) {
    DeleteFileW(partial.c_str());
    WriteCheckLog("安装项：下载%s失败,Error:0x%08lx", ForLog(url).c_str(),
                  static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
    return false;
  }
  if (!MoveFileExW(partial.c_str(), package.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD error = GetLastError();
    DeleteFileW(partial.c_str());
    WriteCheckLog("安装项：安装包%s无法保存,Error:%lu", ForLog(package).c_str(), static_cast<unsigned long>(error));
    return false;
  }
  return true;
}

// Waits without a time limit: installers can take long, and nothing here can tell a
// slow one from a stuck one.
void WaitForInstaller(HANDLE process, WStringView what) {
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  KAVREL_TRACE(engine, "installer %s ended with %lu", ForLog(what).c_str(), static_cast<unsigned long>(code));
  if (code != 0)
    WriteCheckLog("安装项：安装程序%s退出码:%lu", ForLog(what).c_str(), static_cast<unsigned long>(code));
}

// The installer's command line as a new process, shown normally. A Win32 error when
// it cannot be started.
DWORD RunCommandLine(const WString& commandLine) {
  std::vector<WCHAR> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back(u'\0');
  STARTUPINFOW startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION info;
  if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE_, 0, nullptr, nullptr, &startup, &info))
    return GetLastError();
  CloseHandle(info.hThread);
  WaitForInstaller(info.hProcess, commandLine);
  return ERROR_SUCCESS;
}

// The package itself as a program with its parameters, through the shell.
DWORD RunPackage(const WString& package, const WString& parameters) {
  SHELLEXECUTEINFOW info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpFile = package.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return GetLastError();
  if (info.hProcess) WaitForInstaller(info.hProcess, package);
  return ERROR_SUCCESS;
}

}  // namespace

CheckResult VerifyPackage(const ConfigEntry& entry, WStringView path) {
  if (!FileExists(path)) return kCheckFailed;
  for (const auto& [name, algorithm] : kPackageDigests) {
    const std::string& expected = entry.GetAttribute(name);
    if (expected.empty()) continue;
    const std::string actual = FileDigest(path, algorithm);
    if (Lower(expected) != actual) {
      WriteCheckLog("安装项：安装包%s,%s不一致,源--%s，目的--%s", ForLog(path).c_str(), name, actual.c_str(),
                    expected.c_str());
      return kCheckFailed;
    }
  }
  return kCheckInOrder;
}

CheckResult ItemInstall::CheckEntry(const ConfigEntry&) { return kCheckInOrder; }

CheckResult ItemInstall::PlanFix(const ConfigEntry* first, std::size_t count, ChangePlan& plan) {
  for (std::size_t i = 0; i < count; ++i) {
    const ConfigEntry& entry = first[i];
    const std::string url = TheConfigDocument()->ResolveUrl(entry.text);
    if (url.empty() || (!HasConfiguredDigest(entry) && !IsHttpsAddress(Utf8ToUtf16(url)))) continue;  // never runs
    PlannedChange change;
    change.place = ChangePlace::kPackage;
    change.location = url;
    std::string digests;
    for (const char* algorithm : {"md5", "sha1", "sm3"})
      if (!entry.GetAttribute(algorithm).empty()) digests += std::string(", ") + algorithm + " " + entry.GetAttribute(algorithm);
    const std::string& command = entry.GetAttribute("command");
    change.afterText = "downloaded into the download folder" + (digests.empty() ? std::string(" (https, no digest)") : digests) +
                       " and run " +
                       (command.empty() ? "with \"" + entry.GetAttribute("parameter") + "\"" : "as \"" + command + "\"");
    plan.push_back(std::move(change));
  }
  return kCheckInOrder;
}

CheckResult ItemInstall::FixEntry(const ConfigEntry& entry) {
  const WString url = Utf8ToUtf16(TheConfigDocument()->ResolveUrl(entry.text));
  if (url.empty()) return kCheckFailed;

  // What runs here runs with the program's rights: only a digest the bank configured
  // or a server whose certificate was validated vouches for it. Checked first, so an
  // untrusted package is not even fetched.
  if (!HasConfiguredDigest(entry) && !IsHttpsAddress(url)) {
    WriteCheckLog("安装项：%s既非https地址也未配置摘要,不运行", ForLog(url).c_str());
    return kCheckFailed;
  }

  const WString folder = DownloadFolder();
  if (folder.empty()) {
    WriteCheckLog("安装项：无法创建下载目录");
    return kCheckFailed;
  }
  const WString package = folder + u"\\" + PackageFileName(url);

  // A package kept from an earlier repair is used again when it still passes.
  if (VerifyPackage(entry, package) != kCheckInOrder) {
    if (!DownloadPackage(entry, url, package)) return kCheckFailed;
    if (VerifyPackage(entry, package) != kCheckInOrder) {
      DeleteFileW(package.c_str());
      return kCheckFailed;
    }
  }

  // Windows runs any program file; the emulated computer needs the permission, and
  // gets it only now that the package has passed.
  if (const DWORD error = SetProgramRunnable(package)) {
    WriteCheckLog("安装项：安装包%s无法运行,Error:%lu", ForLog(package).c_str(), static_cast<unsigned long>(error));
    return kCheckFailed;
  }

  const WString quoted = u"\"" + package + u"\"";
  const WString command = Utf8ToUtf16(entry.GetAttribute("command"));
  KAVREL_TRACE(engine, "installing %s", ForLog(package).c_str());
  const DWORD error = command.empty() ? RunPackage(package, Utf8ToUtf16(entry.GetAttribute("parameter")))
                                      : RunCommandLine(InstallerCommandLine(command, quoted));
  if (error != ERROR_SUCCESS) {
    WriteCheckLog("安装项：无法启动安装程序%s,Error:%lu", ForLog(command.empty() ? package : command).c_str(),
                  static_cast<unsigned long>(error));
    return kCheckFailed;
  }
  return kCheckInOrder;
}

}  // namespace Kavrel::Assistant
