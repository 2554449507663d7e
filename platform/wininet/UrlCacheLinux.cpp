/*
 * Keeps WinINet's URL cache in an SQLite database. Calls that touch the index open it through
 * CacheIndex, run their statements and close it, so other processes sharing the file see each
 * change. Entries are keyed by URL without regard to case and record type, local file, group, size
 * and an expires marker that tells persistent cookies from session ones. Find calls copy the
 * matching rows into a CacheFind kept in a handle table and hand out one record per call. Deleting
 * entries also removes their local files once the rows are gone.
 */
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/kernel/HandleTable.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/kernel/WinPath.h"
#include "platform/shell/ShellFolders.h"
#include "platform/wininet/UrlCache.h"
#include "platform/wininet/WinInet.h"

namespace Kavrel::Platform {
namespace fs = std::filesystem;

namespace {

constexpr DWORD kHeaderCounters = 32;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE_;
}

// The cache folder (Temporary Internet Files) in Windows form, or empty.
WString CacheFolder() {
  WCHAR path[MAX_PATH] = {};
  // Any result other than S_OK gives empty text, which leaves CacheIndex closed.
  if (SHGetFolderPathW(nullptr, CSIDL_INTERNET_CACHE | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT,
                       path) != S_OK)
    return {};
  return path;
}

// One open of the index for one call: the file is shared with other processes.
class CacheIndex {
 public:
  CacheIndex() {
    const WString folder = CacheFolder();
    if (folder.empty()) return;
    const fs::path index = ToHostPath(folder).parent_path() / "WebCache" / "WebCacheV01.dat";
    std::error_code ec;
    fs::create_directories(index.parent_path(), ec);
    if (sqlite3_open_v2(index.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      Close();
      return;
    }
    // Waits up to 5000 ms for another process's lock instead of failing at once with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 5000);
    // COLLATE NOCASE on the url key makes URLs that differ only in case one entry; if the schema
    // cannot be created the connection is closed and Ok() is false.
    if (!Exec("CREATE TABLE IF NOT EXISTS entries(url TEXT PRIMARY KEY COLLATE NOCASE, type INTEGER NOT NULL,"
              " file TEXT NOT NULL, grp INTEGER NOT NULL, size INTEGER NOT NULL, expires INTEGER NOT NULL);"
              "CREATE TABLE IF NOT EXISTS groups(id INTEGER PRIMARY KEY);"
              "CREATE TABLE IF NOT EXISTS header(idx INTEGER PRIMARY KEY, value INTEGER NOT NULL);"))
      Close();
  }
  ~CacheIndex() { Close(); }
  CacheIndex(const CacheIndex&) = delete;
  CacheIndex& operator=(const CacheIndex&) = delete;

  bool Ok() const { return db_ != nullptr; }
  bool Exec(const char* sql) { return db_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

  // Runs one statement with bound values; `row` sees each result row.
  template <typename Bind, typename Row>
  bool Run(const char* sql, Bind bind, Row row) {
    sqlite3_stmt* st = nullptr;
    if (!db_ || sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) return false;
    bind(st);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) row(st);
    sqlite3_finalize(st);
    // True only when stepping ends in SQLITE_DONE; rows already passed to `row` stay delivered
    // even when a later step fails.
    return rc == SQLITE_DONE;
  }
  // Counts rows changed by the latest statement on this connection, so it must be read right after
  // the statement of interest.
  int Changes() const { return db_ ? sqlite3_changes(db_) : 0; }

 private:
  void Close() {
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }
  sqlite3* db_ = nullptr;
};

void BindText(sqlite3_stmt* st, int index, WStringView text) {
  const std::string utf8 = Utf16ToUtf8(text);
  // SQLITE_TRANSIENT makes SQLite copy the text, since utf8 is destroyed when this function
  // returns.
  sqlite3_bind_text(st, index, utf8.c_str(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}
WString ColumnText(sqlite3_stmt* st, int index) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, index));
  return text ? Utf8ToUtf16(text) : WString();
}
auto NoBind = [](sqlite3_stmt*) {};
auto NoRow = [](sqlite3_stmt*) {};

void RemoveLocalFile(const WString& file) {
  // Entries without a local file hold empty text, so nothing is removed for them; removal errors
  // are ignored.
  if (file.empty()) return;
  std::error_code ec;
  fs::remove(ToHostPath(file), ec);
}

struct Entry {
  WString url;
  WString file;
  DWORD type = 0;
  DWORD size = 0;
};

// A find handle: the entries or groups that matched when the search began.
struct CacheFind {
  std::vector<Entry> entries;
  std::vector<GROUPID> groups;
  // Position of the next entry or group to hand out.
  std::size_t next = 0;
};
HandleTable<CacheFind>& Finds() {
  static auto* table = new HandleTable<CacheFind>(0x00CC0004);
  return *table;
}

// Writes the entry's record: the fixed part, then the two texts.
BOOL FillEntry(const Entry& e, INTERNET_CACHE_ENTRY_INFOW* out, DWORD* size) {
  // The fixed struct is followed by the URL and the file name, each NUL-terminated: a 9-character
  // URL with no file needs sizeof(INTERNET_CACHE_ENTRY_INFOW) + (10 + 1) * 2 bytes.
  const std::size_t need =
      sizeof(INTERNET_CACHE_ENTRY_INFOW) + (e.url.size() + 1 + e.file.size() + 1) * sizeof(WCHAR);
  if (!size) return Fail(ERROR_INVALID_PARAMETER);
  // A null buffer works as a size query: *size receives the need.
  if (!out || *size < need) {
    *size = static_cast<DWORD>(need);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  auto* texts = reinterpret_cast<WCHAR*>(out + 1);
  // Zeroing leaves dwUseCount, dwHitRate and dwSizeHigh at 0; only the low 32 bits of the stored
  // size reach dwSizeLow.
  std::memset(out, 0, sizeof *out);
  out->dwStructSize = sizeof *out;
  out->lpszSourceUrlName = texts;
  std::copy(e.url.begin(), e.url.end(), texts);
  texts[e.url.size()] = u'\0';
  out->lpszLocalFileName = texts + e.url.size() + 1;
  std::copy(e.file.begin(), e.file.end(), out->lpszLocalFileName);
  out->lpszLocalFileName[e.file.size()] = u'\0';
  out->CacheEntryType = e.type;
  out->dwSizeLow = e.size;
  *size = static_cast<DWORD>(need);
  return TRUE_;
}

BOOL NextEntry(CacheFind& find, INTERNET_CACHE_ENTRY_INFOW* out, DWORD* size) {
  if (find.next >= find.entries.size()) return Fail(ERROR_NO_MORE_ITEMS);
  if (!FillEntry(find.entries[find.next], out, size)) return FALSE_;
  // Advanced only after a record fits, so a retry with a larger buffer returns the same entry.
  ++find.next;
  return TRUE_;
}

// `where` must use ?1, which is bound to value. Files are listed before the delete and removed
// only after it succeeds, so a failed delete leaves them in place.
bool DeleteEntries(CacheIndex& index, const char* where, std::int64_t value) {
  std::vector<WString> files;
  const std::string select = std::string("SELECT file FROM entries WHERE ") + where;
  const std::string remove = std::string("DELETE FROM entries WHERE ") + where;
  auto bind = [&](sqlite3_stmt* st) { sqlite3_bind_int64(st, 1, value); };
  if (!index.Run(select.c_str(), bind, [&](sqlite3_stmt* st) { files.push_back(ColumnText(st, 0)); }))
    return false;
  if (!index.Run(remove.c_str(), bind, NoRow)) return false;
  for (const WString& file : files) RemoveLocalFile(file);
  return true;
}

class UrlHistory final : public IUrlHistoryStg2 {
 public:
  HRESULT AddUrl(const WCHAR* url, const WCHAR*, DWORD) override {
    if (!url || !*url) return E_INVALIDARG;
    // Stored under "Visited: " plus the URL with no local file; title and flags are not kept, and
    // adding the same URL again replaces the entry.
    const WString name = WString(u"Visited: ") + url;
    return CommitUrlCacheEntryW(name.c_str(), u"", URLHISTORY_CACHE_ENTRY) ? S_OK : E_FAIL;
  }
  HRESULT ClearHistory() override {
    CacheIndex index;
    if (!index.Ok()) return E_FAIL;
    const bool ok = DeleteEntries(index, "(type & ?1) != 0", URLHISTORY_CACHE_ENTRY);
    KAVREL_TRACE(http, "IUrlHistoryStg2::ClearHistory -> %d", ok);
    return ok ? S_OK : E_FAIL;
  }
};

}  // namespace

BOOL CommitUrlCacheEntryW(const WCHAR* url, const WCHAR* localFileName, DWORD entryType, GROUPID group) {
  if (!url || !*url) return Fail(ERROR_INVALID_PARAMETER);
  CacheIndex index;
  if (!index.Ok()) return Fail(ERROR_CANTWRITE);
  if (group != 0) {
    bool known = false;
    index.Run(
        "SELECT 1 FROM groups WHERE id = ?1", [&](sqlite3_stmt* st) { sqlite3_bind_int64(st, 1, group); },
        [&](sqlite3_stmt*) { known = true; });
    if (!known) return Fail(ERROR_FILE_NOT_FOUND);
  }
  const WString file = localFileName ? localFileName : u"";
  std::error_code ec;
  // file_size reports failure through ec, and the size is then stored as 0, as for an entry
  // without a file.
  const auto size = file.empty() ? 0 : fs::file_size(ToHostPath(file), ec);
  // INSERT OR REPLACE overwrites every column of an existing entry; expires 0 makes a cookie
  // committed here a session cookie that InternetSetOptionW removes.
  const bool ok = index.Run(
      "INSERT OR REPLACE INTO entries(url, type, file, grp, size, expires) VALUES(?1, ?2, ?3, ?4, ?5, 0)",
      [&](sqlite3_stmt* st) {
        BindText(st, 1, url);
        sqlite3_bind_int64(st, 2, entryType);
        BindText(st, 3, file);
        sqlite3_bind_int64(st, 4, group);
        sqlite3_bind_int64(st, 5, ec ? 0 : static_cast<std::int64_t>(size));
      },
      NoRow);
  return ok ? TRUE_ : Fail(ERROR_CANTWRITE);
}

BOOL SetCookieEntry(const WCHAR* url, bool persistent) {
  if (!url || !*url) return Fail(ERROR_INVALID_PARAMETER);
  CacheIndex index;
  if (!index.Ok()) return Fail(ERROR_CANTWRITE);
  // expires holds 1 for a persistent cookie and 0 for a session one.
  const WString name = WString(u"Cookie:user@") + url;
  const bool ok = index.Run(
      "INSERT OR REPLACE INTO entries(url, type, file, grp, size, expires) VALUES(?1, ?2, '', 0, 0, ?3)",
      [&](sqlite3_stmt* st) {
        BindText(st, 1, name);
        sqlite3_bind_int64(st, 2, COOKIE_CACHE_ENTRY);
        sqlite3_bind_int64(st, 3, persistent ? 1 : 0);
      },
      NoRow);
  return ok ? TRUE_ : Fail(ERROR_CANTWRITE);
}

HANDLE FindFirstUrlCacheEntryExW(const WCHAR* pattern, DWORD, DWORD filter, GROUPID group,
                                 INTERNET_CACHE_ENTRY_INFOW* entry, DWORD* size, void*, DWORD*, void*) {
  if (pattern) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  CacheIndex index;
  if (!index.Ok()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return nullptr;
  }
  auto find = std::make_shared<CacheFind>();
  // Rows are copied when the search begins, so later index changes do not reach this handle. ?2 =
  // 0 lets group 0 match every group, and a filter of 0 matches no entry.
  index.Run(
      "SELECT url, file, type, size FROM entries WHERE (type & ?1) != 0 AND (?2 = 0 OR grp = ?2) ORDER BY "
      "url",
      [&](sqlite3_stmt* st) {
        sqlite3_bind_int64(st, 1, filter);
        sqlite3_bind_int64(st, 2, group);
      },
      [&](sqlite3_stmt* st) {
        find->entries.push_back({ColumnText(st, 0), ColumnText(st, 1),
                                 static_cast<DWORD>(sqlite3_column_int64(st, 2)),
                                 static_cast<DWORD>(sqlite3_column_int64(st, 3))});
      });
  if (find->entries.empty()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return nullptr;
  }
  // A first record that does not fit gives no handle: the caller asks again.
  if (!NextEntry(*find, entry, size)) return nullptr;
  return Finds().Add<HANDLE>(find);
}

BOOL FindNextUrlCacheEntryExW(HANDLE handle, INTERNET_CACHE_ENTRY_INFOW* entry, DWORD* size, void*, DWORD*,
                              void*) {
  const std::shared_ptr<CacheFind> find = Finds().Lookup(handle);
  if (!find) return Fail(ERROR_INVALID_HANDLE);
  return NextEntry(*find, entry, size);
}

BOOL FindCloseUrlCache(HANDLE handle) { return Finds().Remove(handle) ? TRUE_ : Fail(ERROR_INVALID_HANDLE); }

BOOL DeleteUrlCacheEntryW(const WCHAR* url) {
  if (!url || !*url) return Fail(ERROR_INVALID_PARAMETER);
  CacheIndex index;
  // An index that cannot be opened reports the same error as a missing entry.
  if (!index.Ok()) return Fail(ERROR_FILE_NOT_FOUND);
  WString file;
  bool found = false;
  index.Run(
      "SELECT file FROM entries WHERE url = ?1", [&](sqlite3_stmt* st) { BindText(st, 1, url); },
      [&](sqlite3_stmt* st) {
        found = true;
        file = ColumnText(st, 0);
      });
  if (!found) return Fail(ERROR_FILE_NOT_FOUND);
  if (!index.Run(
          "DELETE FROM entries WHERE url = ?1", [&](sqlite3_stmt* st) { BindText(st, 1, url); }, NoRow))
    return Fail(ERROR_ACCESS_DENIED);
  // The local file is removed only after its row is deleted.
  RemoveLocalFile(file);
  return TRUE_;
}

GROUPID CreateUrlCacheGroup(DWORD, void*) {
  CacheIndex index;
  GROUPID id = 0;
  // Inserting NULL into the INTEGER PRIMARY KEY lets SQLite choose the id, which last_insert_rowid
  // reads on the same connection; 0 stays the failure value, including when the index did not
  // open.
  if (index.Run("INSERT INTO groups(id) VALUES(NULL)", NoBind, NoRow))
    index.Run("SELECT last_insert_rowid()", NoBind,
              [&](sqlite3_stmt* st) { id = sqlite3_column_int64(st, 0); });
  if (!id) SetLastError(ERROR_CANTWRITE);
  return id;
}

HANDLE FindFirstUrlCacheGroup(DWORD, DWORD, void*, DWORD, GROUPID* group, void*) {
  CacheIndex index;
  auto find = std::make_shared<CacheFind>();
  index.Run("SELECT id FROM groups ORDER BY id", NoBind,
            [&](sqlite3_stmt* st) { find->groups.push_back(sqlite3_column_int64(st, 0)); });
  // An index that does not open yields no groups and so ERROR_NO_MORE_ITEMS.
  if (find->groups.empty() || !group) {
    SetLastError(find->groups.empty() ? ERROR_NO_MORE_ITEMS : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  *group = find->groups[find->next++];
  return Finds().Add<HANDLE>(find);
}

BOOL FindNextUrlCacheGroup(HANDLE handle, GROUPID* group, void*) {
  const std::shared_ptr<CacheFind> find = Finds().Lookup(handle);
  if (!find || !group) return Fail(find ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
  if (find->next >= find->groups.size()) return Fail(ERROR_NO_MORE_ITEMS);
  *group = find->groups[find->next++];
  return TRUE_;
}

BOOL DeleteUrlCacheGroup(GROUPID group, DWORD flags, void*) {
  CacheIndex index;
  if (!index.Ok()) return Fail(ERROR_FILE_NOT_FOUND);
  auto bind = [&](sqlite3_stmt* st) { sqlite3_bind_int64(st, 1, group); };
  if (!index.Run("DELETE FROM groups WHERE id = ?1", bind, NoRow)) return Fail(ERROR_ACCESS_DENIED);
  // Changes() reads the DELETE just run: no changed row means no such group.
  if (index.Changes() == 0) return Fail(ERROR_FILE_NOT_FOUND);
  // Without the flush flag the group's entries stay, moved to group 0; with it, they and their
  // files are deleted.
  const bool ok = (flags & CACHEGROUP_FLAG_FLUSHURL_ONDELETE)
                      ? DeleteEntries(index, "grp = ?1", group)
                      : index.Run("UPDATE entries SET grp = 0 WHERE grp = ?1", bind, NoRow);
  return ok ? TRUE_ : Fail(ERROR_ACCESS_DENIED);
}

BOOL IncrementUrlCacheHeaderData(DWORD which, DWORD* data) {
  if (which >= kHeaderCounters || !data) return Fail(ERROR_INVALID_PARAMETER);
  CacheIndex index;
  auto bind = [&](sqlite3_stmt* st) { sqlite3_bind_int64(st, 1, which); };
  // The upsert starts a counter at 1 and then adds 1 on each call, so a new index gives 1, then 2,
  // then 3.
  if (!index.Run(
          "INSERT INTO header(idx, value) VALUES(?1, 1) ON CONFLICT(idx) DO UPDATE SET value = value + 1",
          bind, NoRow))
    return Fail(ERROR_CANTWRITE);
  index.Run("SELECT value FROM header WHERE idx = ?1", bind,
            [&](sqlite3_stmt* st) { *data = static_cast<DWORD>(sqlite3_column_int64(st, 0)); });
  return TRUE_;
}

BOOL InternetSetOptionW(void*, DWORD option, void*, DWORD) {
  if (option != INTERNET_OPTION_END_BROWSER_SESSION) return Fail(ERROR_INTERNET_INVALID_OPTION);
  // The handle and buffer are not read; if the index cannot open, Run fails and ERROR_CANTWRITE is
  // reported.
  CacheIndex index;
  // The session's cookies end with it; stored ones stay.
  const bool ok = index.Run(
      "DELETE FROM entries WHERE (type & ?1) != 0 AND expires = 0",
      [](sqlite3_stmt* st) { sqlite3_bind_int64(st, 1, COOKIE_CACHE_ENTRY); }, NoRow);
  return ok ? TRUE_ : Fail(ERROR_CANTWRITE);
}

HRESULT CreateUrlHistory(std::unique_ptr<IUrlHistoryStg2>* history) {
  if (!history) return E_POINTER;
  // Cleared first so that a failed call leaves no object behind.
  history->reset();
  // A temporary index is opened only to check that the database can be reached; UrlHistory opens
  // its own index on each call.
  if (!CacheIndex().Ok()) return E_FAIL;
  *history = std::make_unique<UrlHistory>();
  return S_OK;
}

}  // namespace Kavrel::Platform
