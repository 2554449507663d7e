/*
 * Keeps the emulated registry in an SQLite file, using a keys table of parent-linked rows and a
 * vals table of values; each row stores its exact UTF-16LE name and a folded form on which the
 * unique indexes rest. Open configures the connection, and Initialise either creates, seeds and
 * stamps a new file inside one transaction or checks an existing file's application id and schema
 * version. Statements are prepared on first use and reused, and each use is wrapped in Step so the
 * statement is reset when the method returns. Begin, Commit and Rollback nest through a depth
 * counter, only the outermost call issues SQL, and any failure inside dooms the whole transaction.
 * A (parent, fold) to key-id cache speeds up FindChild and is emptied when another connection
 * commits, on rollback, and on deletes.
 */
#include "platform/registry/RegistryStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/registry/Registry.h"
#include "platform/registry/RegistryPath.h"

namespace Kavrel::Platform {
namespace {

// Marks our databases (PRAGMA application_id) and the layout of their tables.
constexpr int kApplicationId = 0x4B524547;  // "KREG"
// Stamped into user_version once a new file is complete; an existing file with any other value
// makes Initialise return ERROR_BADDB.
constexpr int kSchemaVersion = 1;
// Upper bound on cached child lookups; CheckCache empties the whole cache once it grows past this
// size.
constexpr size_t kCacheLimit = 200000;

// FILETIME (100 ns since 1601) of the current moment, in SQL.
#define KAVREL_NOW "(CAST((julianday('now') - 2440587.5) * 864000000000 AS INTEGER) + 116444736000000000)"

// Names are kept as UTF-16LE bytes exactly as created; `fold` is RegistryPath::Fold of
// the name, which orders keys as Windows enumerates them. Value rows keep their rowid
// when overwritten, so rowid order is creation order.
// clang-format off
const char* const kSchema =
    "CREATE TABLE keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER NOT NULL,"
    "  name BLOB NOT NULL,"
    "  fold BLOB NOT NULL,"
    "  volatile INTEGER NOT NULL DEFAULT 0,"
    "  written INTEGER NOT NULL DEFAULT 0);"
    "CREATE UNIQUE INDEX keys_by_parent ON keys(parent, fold);"
    "CREATE TABLE vals("
    "  key INTEGER NOT NULL,"
    "  name BLOB NOT NULL,"
    "  fold BLOB NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL);"
    "CREATE UNIQUE INDEX vals_by_key ON vals(key, fold);"
    // A key's last-write time follows changes to its values and subkeys.
    "CREATE TRIGGER vals_inserted AFTER INSERT ON vals BEGIN"
    "  UPDATE keys SET written = " KAVREL_NOW " WHERE id = NEW.key; END;"
    "CREATE TRIGGER vals_updated AFTER UPDATE ON vals BEGIN"
    "  UPDATE keys SET written = " KAVREL_NOW " WHERE id = NEW.key; END;"
    "CREATE TRIGGER vals_deleted AFTER DELETE ON vals BEGIN"
    "  UPDATE keys SET written = " KAVREL_NOW " WHERE id = OLD.key; END;"
    "CREATE TRIGGER keys_inserted AFTER INSERT ON keys BEGIN"
    "  UPDATE keys SET written = " KAVREL_NOW " WHERE id IN (NEW.id, NEW.parent); END;"
    "CREATE TRIGGER keys_deleted AFTER DELETE ON keys BEGIN"
    "  UPDATE keys SET written = " KAVREL_NOW " WHERE id = OLD.parent; END;";
// clang-format on

const char* const kRoots =
    "INSERT INTO keys(id, parent, name, fold) VALUES"
    "  (1, 0, CAST(? AS BLOB), CAST(? AS BLOB)),"
    "  (2, 0, CAST(? AS BLOB), CAST(? AS BLOB));";

// Produces the UTF-16LE bytes stored in the name columns, so u"Ab" gives 41 00 62 00.
std::string Bytes(WStringView s) {
  std::string out(s.size() * 2, '\0');
  for (size_t i = 0; i < s.size(); ++i) {
    out[2 * i] = static_cast<char>(s[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(s[i] >> 8);
  }
  return out;
}

// Inverse of Bytes: a blob of n bytes yields n/2 units, and an odd trailing byte is dropped. A
// zero-length blob gives an empty name without the pointer being read.
WString NameFromColumn(sqlite3_stmt* st, int column) {
  const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, column));
  const int n = sqlite3_column_bytes(st, column) / 2;
  WString out(static_cast<size_t>(n), u'\0');
  for (int i = 0; i < n; ++i) out[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  return out;
}

// Returns the fold column as raw bytes, ready to compare with RegistryPath::Fold. A null pointer
// for a zero-length blob becomes "".
std::string FoldFromColumn(sqlite3_stmt* st, int column) {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(st, column));
  return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, column)));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so temporaries such as Bytes(name) can be passed
// in directly.
void BindBlob(sqlite3_stmt* st, int index, const std::string& bytes) {
  // An empty name must still be a (zero-length) blob, never NULL.
  sqlite3_bind_blob(st, index, bytes.empty() ? "" : bytes.data(), static_cast<int>(bytes.size()),
                    SQLITE_TRANSIENT);
}

// Resets a statement when it goes out of scope, so that no read stays open.
class Step {
 public:
  explicit Step(sqlite3_stmt* st) : st_(st) {}
  // Resetting ends the read, so the statement is no longer active on the connection. Clearing the
  // bindings stops old parameters from carrying over into the statement's next use.
  ~Step() {
    if (st_) {
      sqlite3_reset(st_);
      sqlite3_clear_bindings(st_);
    }
  }
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;
  // Returns SQLITE_ROW for each result row, SQLITE_DONE at the end, or an error code.
  int Next() { return sqlite3_step(st_); }

 private:
  sqlite3_stmt* st_;
};

}  // namespace

// Every statement the store runs, prepared once per connection.
enum RegistryStore::Sql : int {
  // Each entry indexes kStatements and statements_, so this order has to match the SQL texts
  // exactly; kSqlCount sizes statements_.
  kDataVersion,
  kFindChild,
  kInsertKey,
  kKeyInfo,
  kFirstSubKey,
  kGetValue,
  kSetValue,
  kDeleteValue,
  kSubKeyAt,
  kValueAt,
  kAllSubKeys,
  kAllValues,
  kSubKeyCounts,
  kValueCounts,
  kDeleteValuesOf,
  kDeleteKeyRow,
  kDeleteTreeValues,
  kDeleteTreeKeys,
  kParentOf,
  kSqlCount
};

namespace {
const char* const kStatements[] = {
    "PRAGMA data_version",
    "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2",
    "INSERT INTO keys(parent, name, fold, volatile) VALUES(?1, ?2, ?3, ?4)",
    "SELECT volatile, written FROM keys WHERE id = ?1",
    "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1",
    "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2",
    "INSERT INTO vals(key, name, fold, type, data) SELECT ?1, ?2, ?3, ?4, ?5"
    "  WHERE EXISTS(SELECT 1 FROM keys WHERE id = ?1)"
    "  ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data",
    "DELETE FROM vals WHERE key = ?1 AND fold = ?2",
    "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2",
    "SELECT name, fold, type, data FROM vals WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2",
    "SELECT name, fold FROM keys WHERE parent = ?1 ORDER BY fold",
    "SELECT name, fold, type, data FROM vals WHERE key = ?1 ORDER BY rowid",
    "SELECT count(*), coalesce(max(length(name)), 0) / 2 FROM keys WHERE parent = ?1",
    "SELECT count(*), coalesce(max(length(name)), 0) / 2, coalesce(max(length(data)), 0)"
    "  FROM vals WHERE key = ?1",
    "DELETE FROM vals WHERE key = ?1",
    "DELETE FROM keys WHERE id = ?1",
    "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN tree ON k.parent = tree.id)"
    "  DELETE FROM vals WHERE key IN tree",
    "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN tree ON k.parent = tree.id)"
    "  DELETE FROM keys WHERE id IN tree AND (?2 OR id <> ?1)",
    "SELECT parent, name FROM keys WHERE id = ?1",
};
// Checks that there are 19 SQL texts for the 19 entries before kSqlCount, so adding an entry
// without its SQL fails to compile.
static_assert(sizeof(kStatements) / sizeof(kStatements[0]) == 19);
}  // namespace

// The parent id's hash is multiplied before the XOR, so the parent's bits are spread instead of
// combining directly with the fold hash.
size_t RegistryStore::CacheHash::operator()(const CacheKey& k) const noexcept {
  return std::hash<std::string>()(k.fold) ^ (std::hash<KeyId>()(k.parent) * 0x9E3779B97F4A7C15ull);
}

// Only records the file and the options; no database is opened until Open is called.
RegistryStore::RegistryStore(std::filesystem::path file, Options options)
    : file_(std::move(file)), options_(options), statements_(kSqlCount, nullptr) {}

RegistryStore::~RegistryStore() { Close(); }

// Statements belong to the connection, so all of them are finalized before the connection is
// closed. Resetting depth, cache and data version lets a later Open start clean.
void RegistryStore::Close() {
  for (auto*& st : statements_) {
    if (st) sqlite3_finalize(st);
    st = nullptr;
  }
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  depth_ = 0;
  cache_.clear();
  // Differs from anything CheckCache stores after a read, so its first check after reopening
  // empties the cache.
  dataVersion_ = -1;
}

// rc & 0xFF reduces an extended result code (turned on in Open) to its primary code, so
// SQLITE_CORRUPT_VTAB still gives ERROR_BADDB. Codes such as SQLITE_BUSY, SQLITE_CONSTRAINT or
// SQLITE_DONE fall through to ERROR_CANTREAD or ERROR_CANTWRITE, depending on access.
LSTATUS RegistryStore::Fail(int rc, Access access) {
  // A failure inside any transaction level makes the outermost Commit roll back instead of
  // committing.
  if (depth_ > 0) failedInTransaction_ = true;
  switch (rc & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_SCHEMA:
      return ERROR_BADDB;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    case SQLITE_NOMEM:
      return ERROR_OUTOFMEMORY;
    default:
      return access == Access::Read ? ERROR_CANTREAD : ERROR_CANTWRITE;
  }
}

// Prepares the statement on first use and keeps it until Close. If preparation fails, the slot
// stays null and the next call tries again; callers then report sqlite3_errcode.
sqlite3_stmt* RegistryStore::Statement(Sql which) {
  if (!statements_[which])
    sqlite3_prepare_v3(db_, kStatements[which], -1, SQLITE_PREPARE_PERSISTENT, &statements_[which], nullptr);
  return statements_[which];
}

// sqlite3_exec runs every statement in sql, which is how the whole multi-statement kSchema is
// applied in one call.
LSTATUS RegistryStore::Exec(const char* sql, Access access) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc, access);
}

// SQLite calls this while another connection holds the lock: wait a little and try
// again, up to the calling thread's limit or else the store's busy time-out.
int RegistryStore::WaitForLock(void* self, int attempts) {
  constexpr int kStepMs = 5;
  const auto* store = static_cast<const RegistryStore*>(self);
  const std::optional<std::chrono::milliseconds> limit = ThreadRegistryWaitLimit();
  const long long limitMs = limit ? limit->count() : store->options_.busyTimeoutMs;
  // With a 100 ms limit, attempts 0 to 19 each sleep 5 ms, and attempt 20 gives 20 * 5 = 100 ≥
  // 100, so 0 is returned and the statement fails with SQLITE_BUSY. A limit of 0 gives up
  // immediately.
  if (static_cast<long long>(attempts) * kStepMs >= limitMs) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
  return 1;
}

// Returns success at once if the connection is already open. NOMUTEX means SQLite does no locking
// of its own on this connection, so it must not be used by two threads at once.
LSTATUS RegistryStore::Open(const Seeder& seed) {
  if (db_) return ERROR_SUCCESS;
  int rc = sqlite3_open_v2(file_.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // Close leaves db_ null, so a later Open tries again from scratch.
    Close();
    return ERROR_CANTOPEN;
  }
  sqlite3_extended_result_codes(db_, 1);
  // Passing this lets WaitForLock read options_.busyTimeoutMs.
  sqlite3_busy_handler(db_, &RegistryStore::WaitForLock, this);
  // Defensive mode turns off SQL features that could corrupt the file directly, such as
  // writable_schema.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  const LSTATUS status = Initialise(seed);
  if (status != ERROR_SUCCESS) Close();
  return status;
}

LSTATUS RegistryStore::Initialise(const Seeder& seed) {
  // Runs a one-off query and reads the first column of its first row. A query returning no row
  // gives SQLITE_DONE, which Fail maps to ERROR_CANTREAD.
  auto readInt = [this](const char* sql, int* out) -> LSTATUS {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql, -1, &st, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) *out = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return rc == SQLITE_ROW ? ERROR_SUCCESS : Fail(rc, Access::Read);
  };

  int version = 0;
  int appId = 0;
  // A file whose header cannot be read at all is reported as ERROR_CANTOPEN, while ERROR_BADDB
  // (not a database) passes through unchanged.
  if (LSTATUS s = readInt("PRAGMA user_version", &version)) return s == ERROR_CANTREAD ? ERROR_CANTOPEN : s;
  if (LSTATUS s = readInt("PRAGMA application_id", &appId)) return s;
  if (version == 0) {
    // Someone else's database is left exactly as it is.
    int tables = 0;
    if (LSTATUS s = readInt("SELECT count(*) FROM sqlite_master", &tables)) return s;
    // A database that has tables but no user_version belongs to something else and is refused
    // without being touched.
    if (tables != 0) return ERROR_BADDB;
    // New database: switch it to WAL first (that cannot happen inside a transaction),
    // then create and seed it unless a concurrent first user got there before us.
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, "PRAGMA journal_mode=WAL", -1, &st, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    const bool wal =
        rc == SQLITE_ROW &&
        sqlite3_strnicmp(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal", 3) == 0;
    sqlite3_finalize(st);
    if (!wal) return rc == SQLITE_ROW || rc == SQLITE_DONE ? ERROR_CANTOPEN : Fail(rc, Access::Write);

    // BEGIN IMMEDIATE takes the write lock, so only one of two simultaneous first users creates
    // the schema; the other waits in WaitForLock and then finds user_version set.
    if (LSTATUS s = Begin()) return s;
    // Re-read under the lock, since another connection may have finished creating the file in the
    // meantime.
    LSTATUS s = readInt("PRAGMA user_version", &version);
    tables = 0;
    if (!s && version == 0) s = readInt("SELECT count(*) FROM sqlite_master", &tables);
    if (!s && version == 0 && tables != 0) s = ERROR_BADDB;  // someone else's database
    if (!s && version == 0) {
      s = Exec(kSchema, Access::Write);
      if (!s) {
        // The two roots get the fixed ids 1 and 2 with parent 0; PathOf relies on parent 0 to
        // detect a root.
        sqlite3_stmt* roots = nullptr;
        int rc2 = sqlite3_prepare_v2(db_, kRoots, -1, &roots, nullptr);
        if (rc2 == SQLITE_OK) {
          BindBlob(roots, 1, Bytes(u"HKEY_LOCAL_MACHINE"));
          BindBlob(roots, 2, RegistryPath::Fold(u"HKEY_LOCAL_MACHINE"));
          BindBlob(roots, 3, Bytes(u"HKEY_USERS"));
          BindBlob(roots, 4, RegistryPath::Fold(u"HKEY_USERS"));
          rc2 = sqlite3_step(roots);
        }
        sqlite3_finalize(roots);
        if (rc2 != SQLITE_DONE) s = Fail(rc2, Access::Write);
      }
      // The seeder writes through this same store inside the open transaction, so a failed seed
      // leaves nothing behind.
      if (!s && seed) s = seed(*this);
      if (!s) {
        // The stamp is written last, so failure or a crash before the commit rolls back the schema
        // as well, and the next Open sees an empty file and creates it again.
        const std::string stamp = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                                  "; PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
        s = Exec(stamp.c_str(), Access::Write);
      }
      // Lets the check below pass for the file that was just created.
      version = kSchemaVersion;
      appId = kApplicationId;
    } else if (!s) {
      // Another connection completed the file first, so its application id is read for the check
      // below.
      s = readInt("PRAGMA application_id", &appId);
    }
    if (s) {
      Rollback();
      return s;
    }
    if (LSTATUS c = Commit()) return c;
  }
  // Either value being different means the file is not one of ours, or has another layout.
  if (version != kSchemaVersion || appId != kApplicationId) return ERROR_BADDB;
  // Safe against a crash of this process; only a power cut may lose the last commits.
  return Exec("PRAGMA synchronous=NORMAL", Access::Read);
}

// Only the outermost call issues BEGIN and clears the failure flag; nested calls only count depth.
// IMMEDIATE takes the write lock at the start, so no read inside the transaction has to upgrade to
// a write lock later.
LSTATUS RegistryStore::Begin() {
  if (depth_ == 0) {
    failedInTransaction_ = false;
    const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Fail(rc, Access::Write);
  }
  ++depth_;
  return ERROR_SUCCESS;
}

// With no transaction open this does nothing, and an inner level only decrements depth; the
// outermost level either commits or rolls back a doomed transaction.
LSTATUS RegistryStore::Commit() {
  if (depth_ == 0) return ERROR_SUCCESS;
  if (--depth_ > 0) return ERROR_SUCCESS;
  if (failedInTransaction_) {
    // Restores the outermost depth so that Rollback issues the actual ROLLBACK.
    ++depth_;
    Rollback();
    return ERROR_CANTWRITE;
  }
  const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    ++depth_;
    Rollback();
    return Fail(rc, Access::Write);
  }
  return ERROR_SUCCESS;
}

// Without an open transaction this does nothing.
void RegistryStore::Rollback() {
  if (depth_ == 0) return;
  if (--depth_ > 0) {
    // The outermost transaction decides; it can only end in a rollback now.
    failedInTransaction_ = true;
    return;
  }
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  failedInTransaction_ = false;
  cache_.clear();  // it may hold keys that were never committed
}

// Returns at once while cacheChecked_ is set; otherwise it reads data_version once and records it.
void RegistryStore::CheckCache() {
  if (cacheChecked_) return;
  cacheChecked_ = true;
  sqlite3_stmt* st = Statement(kDataVersion);
  std::int64_t version = -2;
  if (st) {
    Step step(st);
    if (step.Next() == SQLITE_ROW) version = sqlite3_column_int64(st, 0);
  }
  if (version != dataVersion_ || version == -2 || cache_.size() > kCacheLimit) cache_.clear();
  dataVersion_ = version;
}

// The lookup uses the folded name, so "Software" and "SOFTWARE" hit the same cache entry and the
// same row. Only ids that are found get cached; misses always go to SQL.
LSTATUS RegistryStore::FindChild(KeyId parent, WStringView name, KeyId* child) {
  CacheKey key{parent, RegistryPath::Fold(name)};
  CheckCache();
  if (auto it = cache_.find(key); it != cache_.end()) {
    *child = it->second;
    return ERROR_SUCCESS;
  }
  sqlite3_stmt* st = Statement(kFindChild);
  if (!st) return Fail(sqlite3_errcode(db_), Access::Read);
  Step step(st);
  sqlite3_bind_int64(st, 1, parent);
  BindBlob(st, 2, key.fold);
  const int rc = step.Next();
  if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (rc != SQLITE_ROW) return Fail(rc, Access::Read);
  *child = sqlite3_column_int64(st, 0);
  cache_.emplace(std::move(key), *child);
  return ERROR_SUCCESS;
}

// Does not look for an existing child first. A name with the same fold under the same parent
// violates keys_by_parent, giving SQLITE_CONSTRAINT and so ERROR_CANTWRITE.
LSTATUS RegistryStore::CreateChild(KeyId parent, WStringView name, bool isVolatile, KeyId* child) {
  sqlite3_stmt* st = Statement(kInsertKey);
  if (!st) return Fail(sqlite3_errcode(db_), Access::Write);
  std::string fold = RegistryPath::Fold(name);
  Step step(st);
  sqlite3_bind_int64(st, 1, parent);
  BindBlob(st, 2, Bytes(name));
  BindBlob(st, 3, fold);
  sqlite3_bind_int(st, 4, isVolatile ? 1 : 0);
  const int rc = step.Next();
  if (rc != SQLITE_DONE) return Fail(rc, Access::Write);
  *child = sqlite3_last_insert_rowid(db_);
  // Any stale cache is emptied before the new entry is added, so the new entry survives.
  CheckCache();
  cache_.emplace(CacheKey{parent, std::move(fold)}, *child);
  return ERROR_SUCCESS;
}

// An id with no row gives ERROR_KEY_DELETED, which KeyExists and the enumerators pass on to their
// callers.
LSTATUS RegistryStore::IsVolatile(KeyId key, bool* isVolatile) {
  sqlite3_stmt* st = Statement(kKeyInfo);
  if (!st) return Fail(sqlite3_errcode(db_), Access::Read);
  Step step(st);
  sqlite3_bind_int64(st, 1, key);
  const int rc = step.Next();
  if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
  if (rc != SQLITE_ROW) return Fail(rc, Access::Read);
  *isVolatile = sqlite3_column_int(st, 0) != 0;
  return ERROR_SUCCESS;
}

LSTATUS RegistryStore::KeyExists(KeyId key) {
  bool unused = false;
  return IsVolatile(key, &unused);
}

// LIMIT 1 stops at the first child, so the answer does not depend on how many subkeys there are.
LSTATUS RegistryStore::HasSubKeys(KeyId key, bool* has) {
  sqlite3_stmt* st = Statement(kFirstSubKey);
  if (!st) return Fail(sqlite3_errcode(db_), Access::Read);
  Step step(st);
  sqlite3_bind_int64(st, 1, key);
  const int rc = step.Next();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Fail(rc, Access::Read);
  *has = rc == SQLITE_ROW;
  return ERROR_SUCCESS;
}

LSTATUS RegistryStore::GetValue(KeyId key, WStringView name, DWORD* type, std::vector<BYTE>* data) {
  sqlite3_stmt* st = Statement(kGetValue);
  if (!st) return Fail(sqlite3_errcode(db_), Access::Read);
  int rc;
  {
    // The scope resets kGetValue before KeyExists runs another statement.
    Step step(st);
    sqlite3_bind_int64(st, 1, key);
    BindBlob(st, 2, RegistryPath::Fold(name));
    rc = step.Next();
    if (rc == SQLITE_ROW) {
      *type = static_cast<DWORD>(sqlite3_column_int64(st, 0));
      const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(st, 1));
      data->assign(p, p + sqlite3_column_bytes(st, 1));
      return ERROR_SUCCESS;
    }
  }
  if (rc != SQLITE_DONE) return Fail(rc, Access::Read);
  // Separates a missing value (ERROR_FILE_NOT_FOUND) from a key whose row is gone
  // (ERROR_KEY_DELETED).
  const LSTATUS exists = KeyExists(key);
  return exists == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : exists;
}

// Inserts or overwrites the value; overwriting keeps the rowid, so ValueAt order stays creation
// order. SQLITE_STATIC is enough because Step resets the statement before return, while data is
// still valid. size 0 binds "" so the NOT NULL data column gets an empty blob.
LSTATUS RegistryStore::SetValue(KeyId key, WStringView name, DWORD type, const BYTE* data, DWORD size) {
  sqlite3_stmt* st = Statement(kSetValue);
  if (!st) return Fail(sqlite3_errcode(db_), Access::Write);
  Step step(st);
  sqlite3_bind_int64(st, 1, key);
  BindBlob(st, 2, Bytes(name));
  BindBlob(st, 3, RegistryPath::Fold(name));
  sqlite3_bind_int64(st, 4, type);
  sqlite3_bind_blob(st, 5, size ? static_cast<const void*>(data) : "", static_cast<int>(size), SQLITE_STATIC);
  const int rc = step.Next();
  if (rc != SQLITE_DONE) return Fail(rc, Access::Write);
  // No change means the EXISTS guard blocked the insert, so the key row no longer exists.
  return sqlite3_changes(db_) == 0 ? ERROR_KEY_DELETED : ERROR_SUCCESS;
}

LSTATUS RegistryStore::DeleteValue(KeyId key, WStringView name) {
  sqlite3_stmt* st = Statement(kDeleteValue);
  if (!st) return Fail(sqlite3_errcode(db_), Access::Write);
  {
    Step step(st);
    sqlite3_bind_int64(st, 1, key);
    BindBlob(st, 2, RegistryPath::Fold(name));
    const int rc = step.Next();
    if (rc != SQLITE_DONE) return Fail(rc, Access::Write);
    // A matching value was deleted; otherwise the code goes on to check whether the key itself
    // still exists.
    if (sqlite3_changes(db_) > 0) return ERROR_SUCCESS;
  }
  const LSTATUS exists = KeyExists(key);
  return exists == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : exists;
}

// Index n returns the n-th subkey in fold order, through OFFSET. An index past the end gives
// ERROR_NO_MORE_ITEMS if the key still exists.
LSTATUS RegistryStore::SubKeyAt(KeyId key, DWORD index, WString* name) {
  sqlite3_stmt* st = Statement(kSubKeyAt);
  if (!st) return Fail(sqlite3_errcode(db_), Access::Read);
  {
    Step step(st);
    sqlite3_bind_int64(st, 1, key);
    sqlite3_bind_int64(st, 2, index);
    const int rc = step.Next();
    if (rc == SQLITE_ROW) {
      *name = NameFromColumn(st, 0);
      return ERROR_SUCCESS;
    }
    if (rc != SQLITE_DONE) return Fail(rc, Access::Read);
  }
  const LSTATUS exists = KeyExists(key);
  return exists == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : exists;
}

// Enumerates in rowid order, so values come back in creation order rather than sorted by name.
LSTATUS RegistryStore::ValueAt(KeyId key, DWORD index, Value* value) {
  sqlite3_stmt* st = Statement(kValueAt);
  if (!st) return Fail(sqlite3_errcode(db_), Access::Read);
  {
    Step step(st);
    sqlite3_bind_int64(st, 1, key);
    sqlite3_bind_int64(st, 2, index);
    const int rc = step.Next();
    if (rc == SQLITE_ROW) {
      value->name = NameFromColumn(st, 0);
      value->fold = FoldFromColumn(st, 1);
      value->type = static_cast<DWORD>(sqlite3_column_int64(st, 2));
      const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(st, 3));
      value->data.assign(p, p + sqlite3_column_bytes(st, 3));
      return ERROR_SUCCESS;
    }
    if (rc != SQLITE_DONE) return Fail(rc, Access::Read);
  }
  const LSTATUS exists = KeyExists(key);
  return exists == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : exists;
}

LSTATUS RegistryStore::SubKeys(KeyId key, std::vector<SubKey>* subKeys) {
  subKeys->clear();
  // Checking first means a deleted key reports an error instead of an empty list.
  if (LSTATUS s = KeyExists(key)) return s;
  sqlite3_stmt* st = Statement(kAllSubKeys);
  if (!st) return Fail(sqlite3_errcode(db_), Access::Read);
  Step step(st);
  sqlite3_bind_int64(st, 1, key);
  int rc;
  while ((rc = step.Next()) == SQLITE_ROW) subKeys->push_back({NameFromColumn(st, 0), FoldFromColumn(st, 1)});
  return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc, Access::Read);
}

LSTATUS RegistryStore::Values(KeyId key, std::vector<Value>* values) {
  values->clear();
  if (LSTATUS s = KeyExists(key)) return s;
  sqlite3_stmt* st = Statement(kAllValues);
  if (!st) return Fail(sqlite3_errcode(db_), Access::Read);
  Step step(st);
  sqlite3_bind_int64(st, 1, key);
  int rc;
  while ((rc = step.Next()) == SQLITE_ROW) {
    Value v;
    v.name = NameFromColumn(st, 0);
    v.fold = FoldFromColumn(st, 1);
    v.type = static_cast<DWORD>(sqlite3_column_int64(st, 2));
    const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(st, 3));
    v.data.assign(p, p + sqlite3_column_bytes(st, 3));
    values->push_back(std::move(v));
  }
  return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc, Access::Read);
}

// Three queries answer this: last-write time from the written column kept by the triggers, then
// subkey counts, then value counts. Name lengths are byte lengths / 2, so subkeys "Run" and
// "RunOnce" give maxSubKeyLen 14 / 2 = 7. maxValueLen stays in bytes, and empty keys give 0
// through coalesce.
LSTATUS RegistryStore::GetCounts(KeyId key, Counts* counts) {
  {
    sqlite3_stmt* st = Statement(kKeyInfo);
    if (!st) return Fail(sqlite3_errcode(db_), Access::Read);
    Step step(st);
    sqlite3_bind_int64(st, 1, key);
    const int rc = step.Next();
    if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
    if (rc != SQLITE_ROW) return Fail(rc, Access::Read);
    counts->lastWriteTime = static_cast<QWORD>(sqlite3_column_int64(st, 1));
  }
  {
    sqlite3_stmt* st = Statement(kSubKeyCounts);
    if (!st) return Fail(sqlite3_errcode(db_), Access::Read);
    Step step(st);
    sqlite3_bind_int64(st, 1, key);
    const int rc = step.Next();
    if (rc != SQLITE_ROW) return Fail(rc, Access::Read);
    counts->subKeys = static_cast<DWORD>(sqlite3_column_int64(st, 0));
    counts->maxSubKeyLen = static_cast<DWORD>(sqlite3_column_int64(st, 1));
  }
  sqlite3_stmt* st = Statement(kValueCounts);
  if (!st) return Fail(sqlite3_errcode(db_), Access::Read);
  Step step(st);
  sqlite3_bind_int64(st, 1, key);
  const int rc = step.Next();
  if (rc != SQLITE_ROW) return Fail(rc, Access::Read);
  counts->values = static_cast<DWORD>(sqlite3_column_int64(st, 0));
  counts->maxValueNameLen = static_cast<DWORD>(sqlite3_column_int64(st, 1));
  counts->maxValueLen = static_cast<DWORD>(sqlite3_column_int64(st, 2));
  return ERROR_SUCCESS;
}

// For HKLM(1)\SOFTWARE(5)\X(9): at 9 the parent is 5, so X is pushed; at 5 the parent is 1, so
// SOFTWARE is pushed; at 1 the parent is 0, so root = 1 and names becomes [SOFTWARE, X]. A fresh
// Step per pass resets the statement before it is bound again.
LSTATUS RegistryStore::PathOf(KeyId key, KeyId* root, std::vector<WString>* names) {
  names->clear();
  sqlite3_stmt* st = Statement(kParentOf);
  if (!st) return Fail(sqlite3_errcode(db_), Access::Read);
  // Keys are never moved, so the chain ends at a root (parent 0) within the tree's depth.
  for (KeyId at = key;;) {
    Step step(st);
    sqlite3_bind_int64(st, 1, at);
    const int rc = step.Next();
    if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
    if (rc != SQLITE_ROW) return Fail(rc, Access::Read);
    const KeyId parent = sqlite3_column_int64(st, 0);
    if (parent == 0) {
      *root = at;
      std::reverse(names->begin(), names->end());
      return ERROR_SUCCESS;
    }
    names->push_back(NameFromColumn(st, 1));
    at = parent;
  }
}

// Joins any open transaction through Begin. It refuses a key that has subkeys with
// ERROR_ACCESS_DENIED, and deletes the key's values before the key row itself.
LSTATUS RegistryStore::DeleteKey(KeyId key) {
  if (LSTATUS s = Begin()) return s;
  LSTATUS s = KeyExists(key);
  bool has = false;
  if (!s) s = HasSubKeys(key, &has);
  if (!s && has) s = ERROR_ACCESS_DENIED;
  for (Sql which : {kDeleteValuesOf, kDeleteKeyRow}) {
    if (s) break;
    sqlite3_stmt* st = Statement(which);
    if (!st) {
      s = Fail(sqlite3_errcode(db_), Access::Write);
      break;
    }
    Step step(st);
    sqlite3_bind_int64(st, 1, key);
    const int rc = step.Next();
    if (rc != SQLITE_DONE) s = Fail(rc, Access::Write);
  }
  if (s) {
    Rollback();
    return s;
  }
  // Deleted ids may still be cached under their parent, so the whole cache is dropped.
  cache_.clear();
  return Commit();
}

// The recursive query collects the key and all its descendants. Values of every key in the tree
// are deleted first, then the keys; with includeSelf false, ?2 keeps the key's own row, which is
// left with no values and no subkeys.
LSTATUS RegistryStore::DeleteTree(KeyId key, bool includeSelf) {
  if (LSTATUS s = Begin()) return s;
  LSTATUS s = KeyExists(key);
  for (Sql which : {kDeleteTreeValues, kDeleteTreeKeys}) {
    if (s) break;
    sqlite3_stmt* st = Statement(which);
    if (!st) {
      s = Fail(sqlite3_errcode(db_), Access::Write);
      break;
    }
    Step step(st);
    sqlite3_bind_int64(st, 1, key);
    if (which == kDeleteTreeKeys) sqlite3_bind_int(st, 2, includeSelf ? 1 : 0);
    const int rc = step.Next();
    if (rc != SQLITE_DONE) s = Fail(rc, Access::Write);
  }
  if (s) {
    Rollback();
    return s;
  }
  // Every deleted descendant may be cached, so the whole cache is dropped before the commit.
  cache_.clear();
  return Commit();
}

}  // namespace Kavrel::Platform
