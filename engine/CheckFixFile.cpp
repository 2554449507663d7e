#include "engine/CheckFixFile.h"

#include <cstdint>
#include <vector>

#include "engine/ConfigDocument.h"
#include "engine/FileVerify.h"
#include "engine/ReplaceFile.h"
#include "engine/Wow64Scope.h"
#include "net/Download.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;

bool IsHttpsAddress(WStringView url) {
  constexpr WStringView kScheme = u"https://";
  return url.size() >= kScheme.size() && EqualsNoCase(url.substr(0, kScheme.size()), kScheme);
}

}  // namespace

WString ExpandEntryPath(const ConfigEntry& entry) {
  if (entry.text.empty()) return {};
  const WString source = Utf8ToUtf16(entry.text);
  std::vector<WCHAR> buffer(MAX_PATH, u'\0');
  const DWORD needed = ExpandEnvironmentStringsW(source.c_str(), buffer.data(), MAX_PATH);
  if (needed == 0 || needed > static_cast<DWORD>(MAX_PATH)) return {};
  return WString(buffer.data());
}

CheckResult CheckFixFile::CheckEntry(const ConfigEntry& entry) {
  const Wow64Scope view(entry);
  return VerifyFile(entry, ExpandEntryPath(entry));
}

CheckResult CheckFixFile::PlanFix(const ConfigEntry* first, std::size_t count, ChangePlan& plan) {
  for (std::size_t i = 0; i < count; ++i) {
    const ConfigEntry& entry = first[i];
    if (entry.state == kCheckInOrder) continue;
    const std::string url = TheConfigDocument()->ResolveUrl(entry.GetAttribute("remote"));
    const Wow64Scope view(entry);
    const WString target = ExpandEntryPath(entry);
    if (url.empty() || target.empty()) continue;  // no repair: nothing is written
    PlannedChange change;
    change.place = ChangePlace::kFile;
    change.location = Utf16ToUtf8(target);
    change.nativeFiles = UsesWow64View(entry);
    for (const char* algorithm : {"sha1", "md5", "sm3"}) {
      if (entry.GetAttribute(algorithm).empty()) continue;
      change.afterDigest = std::string(algorithm) + ":" + entry.GetAttribute(algorithm);
      break;
    }
    if (change.afterDigest.empty() && !IsHttpsAddress(Utf8ToUtf16(url))) continue;  // refused: no trusted source
    change.afterText = "replaced by " + url + (change.afterDigest.empty() ? " (https, no digest)" : ", " + change.afterDigest);
    plan.push_back(std::move(change));
  }
  return kCheckInOrder;
}

CheckResult CheckFixFile::FixEntry(const ConfigEntry& entry) {
  const WString url = Utf8ToUtf16(TheConfigDocument()->ResolveUrl(entry.GetAttribute("remote")));
  if (url.empty()) return kCheckCannot;

  // On for the whole repair, so that the download lands in the real system folder.
  const Wow64Scope view(entry);
  const WString target = ExpandEntryPath(entry);
  // Without a target the download would land beside the current folder instead.
  if (target.empty()) return kCheckFailed;
  const WString download = target + u".download";

  // Whatever is fetched is put in place of a program file: only an authenticated server
  // or a digest to check it against makes it trustworthy.
  const bool hasDigest = HasConfiguredDigest(entry);
  if (!hasDigest && !IsHttpsAddress(url)) return kCheckFailed;

  void* const context = reinterpret_cast<void*>(static_cast<std::intptr_t>(entry.observerContext));
  if (FAILED(Network::GetHttpFile(url, download, entry.downloadObserver, context))) return kCheckFailed;

  if (hasDigest && !FileMatchesDigests(entry, download)) {
    DeleteFileW(download.c_str());
    return kCheckFailed;
  }
  if (FAILED(ReplaceFileByDownload(download, target))) {
    DeleteFileW(download.c_str());
    return kCheckFailed;
  }
  // The version is not tested here: the item's check after the repair does that.
  return kCheckInOrder;
}

}  // namespace Kavrel::Assistant
