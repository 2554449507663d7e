// WinINet's URL cache of the current user: the browser's cached pages and files, its
// cookies and its history, as entries kept by URL in one index (an SQLite file where
// Windows keeps its cache database: WebCacheV01.dat in the folder WebCache beside the
// cache folder), with the entries' local files below the cache folder. Entries have
// Windows' types (normal, sticky, edited, sparse, cookie, history) and may belong to a
// cache group; deleting a group with CACHEGROUP_FLAG_FLUSHURL_ONDELETE deletes its
// entries too. The history object (IUrlHistoryStg's AddUrl and ClearHistory) works on
// the history entries.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

using GROUPID = std::int64_t;

// Entry types.
constexpr DWORD NORMAL_CACHE_ENTRY = 0x00000001;
constexpr DWORD STICKY_CACHE_ENTRY = 0x00000004;
constexpr DWORD EDITED_CACHE_ENTRY = 0x00000008;
constexpr DWORD SPARSE_CACHE_ENTRY = 0x00010000;
constexpr DWORD COOKIE_CACHE_ENTRY = 0x00100000;
constexpr DWORD URLHISTORY_CACHE_ENTRY = 0x00200000;

constexpr DWORD CACHEGROUP_FLAG_FLUSHURL_ONDELETE = 0x2;
constexpr DWORD CACHEGROUP_SEARCH_ALL = 0;
constexpr DWORD INTERNET_OPTION_END_BROWSER_SESSION = 42;

// The entry record: the fixed part, then the texts it points to in the same buffer.
struct INTERNET_CACHE_ENTRY_INFOW {
  DWORD dwStructSize;
  WCHAR* lpszSourceUrlName;
  WCHAR* lpszLocalFileName;
  DWORD CacheEntryType;
  DWORD dwUseCount;
  DWORD dwHitRate;
  DWORD dwSizeLow;
  DWORD dwSizeHigh;
};

// Adds or replaces the entry for `url` (an empty local file name: none) in `group` (0:
// none). A stand-in for the commit of a downloaded file, for the browser and tests.
// FALSE with ERROR_INVALID_PARAMETER for an empty URL, ERROR_FILE_NOT_FOUND for a group
// that does not exist, ERROR_CANTWRITE when the index cannot be written.
BOOL CommitUrlCacheEntryW(const WCHAR* url, const WCHAR* localFileName, DWORD entryType, GROUPID group = 0);

// Entries whose type has a bit of `filter` (in URL order), from `group` (0: all).
// `pattern` must be null (all entries). The record needs *size bytes: when the buffer is
// smaller, FALSE (or a null find handle) with ERROR_INSUFFICIENT_BUFFER and *size set to
// what it needs; the same call again then returns that entry. The end: FALSE / null with
// ERROR_NO_MORE_ITEMS.
HANDLE FindFirstUrlCacheEntryExW(const WCHAR* pattern, DWORD flags, DWORD filter, GROUPID group,
                                 INTERNET_CACHE_ENTRY_INFOW* entry, DWORD* size, void* reserved,
                                 DWORD* reserved2, void* reserved3);
BOOL FindNextUrlCacheEntryExW(HANDLE find, INTERNET_CACHE_ENTRY_INFOW* entry, DWORD* size, void* reserved,
                              DWORD* reserved2, void* reserved3);
BOOL FindCloseUrlCache(HANDLE find);

// Deletes the entry and its local file. FALSE with ERROR_FILE_NOT_FOUND when there is none.
BOOL DeleteUrlCacheEntryW(const WCHAR* url);

// Cache groups.
GROUPID CreateUrlCacheGroup(DWORD flags, void* reserved);
HANDLE FindFirstUrlCacheGroup(DWORD flags, DWORD filter, void* searchCondition, DWORD searchConditionSize,
                              GROUPID* group, void* reserved);
BOOL FindNextUrlCacheGroup(HANDLE find, GROUPID* group, void* reserved);
// With CACHEGROUP_FLAG_FLUSHURL_ONDELETE the group's entries go too; else they stay,
// outside any group. FALSE with ERROR_FILE_NOT_FOUND for an unknown group.
BOOL DeleteUrlCacheGroup(GROUPID group, DWORD flags, void* reserved);

// The cache header's 32 counters; `index` 0 to 31, the new value in *data.
BOOL IncrementUrlCacheHeaderData(DWORD index, DWORD* data);

// INTERNET_OPTION_END_BROWSER_SESSION (no handle, no buffer): the session's cookies
// (those without an expiry) are forgotten. Other options: ERROR_INTERNET_INVALID_OPTION.
BOOL InternetSetOptionW(void* internet, DWORD option, void* buffer, DWORD bufferLength);

// The URL history object, CLSID_CUrlHistory {3C374A40-BAE4-11CF-BF7D-00AA006946EE} with
// IUrlHistoryStg2 {AFA0DC11-C313-11D0-831A-00C04FD5AE38}.
class IUrlHistoryStg2 {
 public:
  virtual ~IUrlHistoryStg2() = default;
  virtual HRESULT AddUrl(const WCHAR* url, const WCHAR* title, DWORD flags) = 0;
  virtual HRESULT ClearHistory() = 0;
};
// S_OK and the object, or the HRESULT of the failure (E_FAIL: the index cannot be
// opened; E_POINTER without a place for it).
HRESULT CreateUrlHistory(std::unique_ptr<IUrlHistoryStg2>* history);

// A session cookie (no expiry) or a persistent one, as the browser stores it: an entry
// of COOKIE_CACHE_ENTRY named "Cookie:user@host/path".
BOOL SetCookieEntry(const WCHAR* url, bool persistent);

}  // namespace Kavrel::Platform
