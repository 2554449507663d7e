#include "net/Connectivity.h"

#include <vector>

#include "common/MessageBox.h"
#include "platform/kernel/SystemInfo.h"
#include "platform/kernel/Trace.h"
#include "platform/wininet/ConnectedState.h"
#include "platform/wininet/UrlCache.h"

namespace Kavrel {

using namespace Platform;

namespace {

constexpr DWORD kEntryFilter =
    NORMAL_CACHE_ENTRY | STICKY_CACHE_ENTRY | EDITED_CACHE_ENTRY | SPARSE_CACHE_ENTRY;
constexpr DWORD kFirstEntryBuffer = 2048;
constexpr DWORD kSslCacheHeaderIndex = 14;

void ClearHistory() {
  std::unique_ptr<IUrlHistoryStg2> history;
  if (CreateUrlHistory(&history) < 0 || !history) {
    KAVREL_TRACE(net, "the history object cannot be made: the history stays");
    return;
  }
  history->ClearHistory();
}

void DeleteCacheGroups() {
  GROUPID group = 0;
  const HANDLE find = FindFirstUrlCacheGroup(0, CACHEGROUP_SEARCH_ALL, nullptr, 0, &group, nullptr);
  if (!find) return;
  do {
    DeleteUrlCacheGroup(group, CACHEGROUP_FLAG_FLUSHURL_ONDELETE, nullptr);
  } while (FindNextUrlCacheGroup(find, &group, nullptr));
  FindCloseUrlCache(find);
}

// One find call with the buffer grown once to what the system asks for.
template <typename Call>
bool WithGrowingBuffer(std::vector<BYTE>& buffer, Call call) {
  DWORD size = static_cast<DWORD>(buffer.size());
  if (call(reinterpret_cast<INTERNET_CACHE_ENTRY_INFOW*>(buffer.data()), &size)) return true;
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
  buffer.assign(size, 0);
  size = static_cast<DWORD>(buffer.size());
  return call(reinterpret_cast<INTERNET_CACHE_ENTRY_INFOW*>(buffer.data()), &size);
}

void DeleteCacheEntries(DWORD filter) {
  std::vector<BYTE> buffer(kFirstEntryBuffer, 0);
  HANDLE find = nullptr;
  if (!WithGrowingBuffer(buffer, [&](INTERNET_CACHE_ENTRY_INFOW* entry, DWORD* size) {
        find = FindFirstUrlCacheEntryExW(nullptr, 0, filter, 0, entry, size, nullptr, nullptr, nullptr);
        return find != nullptr;
      }))
    return;
  std::size_t deleted = 0;
  do {
    const auto* entry = reinterpret_cast<const INTERNET_CACHE_ENTRY_INFOW*>(buffer.data());
    if (DeleteUrlCacheEntryW(entry->lpszSourceUrlName)) ++deleted;
  } while (WithGrowingBuffer(buffer, [&](INTERNET_CACHE_ENTRY_INFOW* entry, DWORD* size) {
    return FindNextUrlCacheEntryExW(find, entry, size, nullptr, nullptr, nullptr) != FALSE_;
  }));
  FindCloseUrlCache(find);
  KAVREL_TRACE(net, "URL cache: %zu entries deleted", deleted);
}

}  // namespace

bool ConnectionState(DWORD* flags) { return InternetGetConnectedState(flags, 0) != FALSE_; }

bool EmptySslCache() {
  const HMODULE schannel = LoadLibraryW(u"Schannel.dll");
  if (!schannel) return false;
  using EmptyCache = BOOL(WCHAR*, DWORD);
  auto* empty = reinterpret_cast<EmptyCache*>(GetProcAddress(schannel, "SslEmptyCacheW"));
  const bool emptied = empty && empty(nullptr, 0);
  if (emptied) {
    InternetSetOptionW(nullptr, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0);
    using IncrementHeader = BOOL(DWORD, DWORD*);
    if (auto* increment = reinterpret_cast<IncrementHeader*>(
            GetProcAddress(GetModuleHandleW(u"wininet"), "IncrementUrlCacheHeaderData"))) {
      DWORD value = 0;
      increment(kSslCacheHeaderIndex, &value);
    }
  }
  FreeLibrary(schannel);
  return emptied;
}

int ClearUrlCache(DWORD selection) {
  if (selection & kClearHistory) ClearHistory();
  if (selection & (kClearCacheWithNormalEntries | kClearCacheWithCookies)) {
    DeleteCacheGroups();
    DWORD filter = kEntryFilter;
    if (selection & kClearCacheWithCookies) filter |= COOKIE_CACHE_ENTRY;
    if (!(selection & kClearCacheWithNormalEntries)) filter &= ~NORMAL_CACHE_ENTRY;
    DeleteCacheEntries(filter);
  }
  return 0;
}

void CleanBrowserCache() {
  const bool ssl = EmptySslCache();
  KAVREL_TRACE(net, "cache cleaning: TLS sessions %s", ssl ? "emptied" : "kept");
  ClearUrlCache(kClearHistory | kClearCacheWithNormalEntries);
  ShowMessageBox(u"清理结束", u"完成", kProductNameStringId, 1, nullptr);
}

}  // namespace Kavrel
