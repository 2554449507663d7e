/*
 * Keeps service run state and open service handles in an SQLite file: one services row per service
 * name, and one handles row per handle tagged with its owner's pid and start time. Every public
 * method first calls Open, which connects lazily, creates the schema on an empty file and refuses
 * files with another user_version or application_id. Begin, Commit and Rollback wrap a BEGIN
 * IMMEDIATE transaction tracked by inTransaction_. Outside one, each statement commits on its own.
 * Failures come back as Win32 error codes through Failure.
 */
#include "platform/services/ServiceStateStore.h"

#include <sqlite3.h>

#include <system_error>

namespace Kavrel::Platform {
namespace {

// Marks our database (PRAGMA application_id) and the layout of its tables.
constexpr int kApplicationId = 0x4B565343;
constexpr int kSchemaVersion = 1;

// Run as one multi-statement exec inside Open's transaction. pid_start keeps a reused pid apart
// from the original process, and AUTOINCREMENT keeps a deleted handle id from being handed out
// again.
constexpr const char* kSchema =
    "CREATE TABLE services("
    " name TEXT PRIMARY KEY,"
    " state INTEGER NOT NULL, controls INTEGER NOT NULL,"
    " exit_code INTEGER NOT NULL, specific_exit_code INTEGER NOT NULL,"
    " check_point INTEGER NOT NULL, wait_hint INTEGER NOT NULL,"
    " pid INTEGER NOT NULL, pid_start INTEGER NOT NULL,"
    " started_at INTEGER NOT NULL, reported INTEGER NOT NULL, stop_requested_at INTEGER NOT NULL);"
    "CREATE TABLE handles("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,"
    " pid INTEGER NOT NULL, pid_start INTEGER NOT NULL);"
    "CREATE INDEX handles_by_name ON handles(name);";

// The mask keeps the primary code, which is needed because Open turns on extended result codes:
// SQLITE_CORRUPT_VTAB (267) masks to SQLITE_CORRUPT (11) and gives ERROR_BADDB. Busy, full and
// every other code give the caller's default.
DWORD Failure(int rc, DWORD otherwise) {
  switch (rc & 0xFF) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return ERROR_BADDB;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    default:
      return otherwise;
  }
}

// A prepared statement for one call.
class Statement {
 public:
  // A prepare error is kept in rc_, not thrown, so callers check Ok before Bind or Step. st_ stays
  // null on failure, which sqlite3_finalize accepts.
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool Ok() const { return rc_ == SQLITE_OK; }
  int PrepareError() const { return rc_; }
  void Bind(int index, std::int64_t v) { sqlite3_bind_int64(st_, index, v); }
  // SQLITE_TRANSIENT makes SQLite copy the text, so the string need not outlive the statement.
  void Bind(int index, const std::string& v) {
    sqlite3_bind_text(st_, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  int Step() { return sqlite3_step(st_); }
  std::int64_t Int(int column) const { return sqlite3_column_int64(st_, column); }

 private:
  sqlite3_stmt* st_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

// Keeps the low 32 bits; Save writes these columns from DWORDs, so the round trip is exact.
DWORD AsDword(std::int64_t v) { return static_cast<DWORD>(v); }

}  // namespace

ServiceStateStore::ServiceStateStore(std::filesystem::path file, int busyTimeoutMs)
    : file_(std::move(file)), busyTimeoutMs_(busyTimeoutMs) {}

ServiceStateStore::~ServiceStateStore() { Close(); }

// Closing makes SQLite roll back any open transaction, hence the flag reset; with db_ null, the
// next method reopens.
void ServiceStateStore::Close() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  inTransaction_ = false;
}

DWORD ServiceStateStore::Exec(const char* sql, DWORD failure) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? ERROR_SUCCESS : Failure(rc, failure);
}

DWORD ServiceStateStore::Open() {
  // Already connected: the schema was checked when the connection was made.
  if (db_) return ERROR_SUCCESS;
  std::error_code ec;
  // Errors are ignored here; a missing folder shows up as the open failure below.
  std::filesystem::create_directories(file_.parent_path(), ec);
  // With NOMUTEX, SQLite does not serialise this connection, so one store must not be used from
  // several threads at once.
  if (sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 may leave a connection object even on failure; Close releases it.
    Close();
    return ERROR_CANTOPEN;
  }
  sqlite3_extended_result_codes(db_, 1);
  // Other processes' locks are waited on for up to busyTimeoutMs_ before a statement gives
  // SQLITE_BUSY.
  sqlite3_busy_timeout(db_, busyTimeoutMs_);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);

  auto readInt = [this](const char* sql, int* out) -> DWORD {
    Statement st(db_, sql);
    const int rc = st.Ok() ? st.Step() : st.PrepareError();
    if (rc != SQLITE_ROW) return Failure(rc, ERROR_CANTREAD);
    *out = static_cast<int>(st.Int(0));
    return ERROR_SUCCESS;
  };
  auto fail = [this](DWORD status) {
    Close();
    return status;
  };

  int version = 0, appId = 0, tables = 0;
  if (DWORD s = readInt("PRAGMA user_version", &version)) return fail(s);
  // Version 0 is either a new file or someone else's database; the table count tells them apart.
  if (version == 0) {
    if (DWORD s = readInt("SELECT count(*) FROM sqlite_master", &tables)) return fail(s);
    if (tables != 0) return fail(ERROR_BADDB);  // someone else's database: left alone
    // WAL cannot be switched on inside a transaction; a concurrent first user may do
    // the same, which is harmless.
    if (DWORD s = Exec("PRAGMA journal_mode=WAL", ERROR_CANTOPEN)) return fail(s);
    // Once the write lock is held, the checks are repeated: another process may have created the
    // schema in between, and then version reads 1 and creation is skipped.
    if (DWORD s = Exec("BEGIN IMMEDIATE", ERROR_CANTWRITE)) return fail(s);
    DWORD s = readInt("PRAGMA user_version", &version);
    if (!s && version == 0) s = readInt("SELECT count(*) FROM sqlite_master", &tables);
    if (!s && version == 0 && tables != 0) s = ERROR_BADDB;
    if (!s && version == 0) {
      s = Exec(kSchema, ERROR_CANTWRITE);
      const std::string stamp = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                                "; PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
      if (!s) s = Exec(stamp.c_str(), ERROR_CANTWRITE);
      // Set even after a failed step; s is then nonzero, so the block rolls back and fails anyway.
      version = kSchemaVersion;
    }
    if (!s) s = Exec("COMMIT", ERROR_CANTWRITE);
    if (s) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return fail(s);
    }
  }
  // Checked on every open, even right after creating the schema, so a file with our version but
  // another application id is refused.
  if (DWORD s = readInt("PRAGMA application_id", &appId)) return fail(s);
  if (version != kSchemaVersion || appId != kApplicationId) return fail(ERROR_BADDB);
  // synchronous applies to one connection only, so it is set on each open.
  if (DWORD s = Exec("PRAGMA synchronous=NORMAL", ERROR_CANTREAD)) return fail(s);
  return ERROR_SUCCESS;
}

// A failed BEGIN leaves inTransaction_ false. A second Begin without Commit or Rollback fails,
// since SQLite refuses a nested BEGIN.
DWORD ServiceStateStore::Begin() {
  if (DWORD s = Open()) return s;
  if (DWORD s = Exec("BEGIN IMMEDIATE", ERROR_CANTWRITE)) return s;
  inTransaction_ = true;
  return ERROR_SUCCESS;
}

// Without Begin this succeeds and does nothing. A failed COMMIT, such as SQLITE_BUSY, is rolled
// back so the connection never stays inside a transaction.
DWORD ServiceStateStore::Commit() {
  if (!inTransaction_) return ERROR_SUCCESS;
  const DWORD s = Exec("COMMIT", ERROR_CANTWRITE);
  if (s) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  inTransaction_ = false;
  return s;
}

void ServiceStateStore::Rollback() {
  if (!inTransaction_) return;
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  inTransaction_ = false;
}

// A missing row is not an error: state becomes a default ServiceRunState and ERROR_SUCCESS is
// returned.
DWORD ServiceStateStore::Load(const std::string& key, ServiceRunState* state) {
  if (DWORD s = Open()) return s;
  Statement st(
      db_,
      "SELECT state, controls, exit_code, specific_exit_code, check_point, wait_hint, pid, pid_start,"
      " started_at, reported, stop_requested_at FROM services WHERE name = ?");
  if (!st.Ok()) return Failure(st.PrepareError(), ERROR_CANTREAD);
  st.Bind(1, key);
  const int rc = st.Step();
  if (rc == SQLITE_DONE) {
    *state = ServiceRunState{};
    return ERROR_SUCCESS;
  }
  if (rc != SQLITE_ROW) return Failure(rc, ERROR_CANTREAD);
  ServiceRunState out;
  out.state = AsDword(st.Int(0));
  out.controlsAccepted = AsDword(st.Int(1));
  out.win32ExitCode = AsDword(st.Int(2));
  out.serviceSpecificExitCode = AsDword(st.Int(3));
  out.checkPoint = AsDword(st.Int(4));
  out.waitHint = AsDword(st.Int(5));
  out.process.pid = AsDword(st.Int(6));
  // Start times above INT64_MAX survive the signed column through the casts in Save and here.
  out.process.startTime = static_cast<std::uint64_t>(st.Int(7));
  out.startedAtMs = static_cast<std::uint64_t>(st.Int(8));
  out.reported = st.Int(9) != 0;
  out.stopRequestedAtMs = static_cast<std::uint64_t>(st.Int(10));
  *state = out;
  return ERROR_SUCCESS;
}

// INSERT OR REPLACE on the name key rewrites the whole row, so every field is bound; the bind
// indexes must follow the column list.
DWORD ServiceStateStore::Save(const std::string& key, const ServiceRunState& state) {
  if (DWORD s = Open()) return s;
  Statement st(db_,
               "INSERT OR REPLACE INTO services(name, state, controls, exit_code, specific_exit_code,"
               " check_point, wait_hint, pid, pid_start, started_at, reported, stop_requested_at)"
               " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!st.Ok()) return Failure(st.PrepareError(), ERROR_CANTWRITE);
  st.Bind(1, key);
  st.Bind(2, state.state);
  st.Bind(3, state.controlsAccepted);
  st.Bind(4, state.win32ExitCode);
  st.Bind(5, state.serviceSpecificExitCode);
  st.Bind(6, state.checkPoint);
  st.Bind(7, state.waitHint);
  st.Bind(8, state.process.pid);
  st.Bind(9, static_cast<std::int64_t>(state.process.startTime));
  st.Bind(10, static_cast<std::int64_t>(state.startedAtMs));
  st.Bind(11, state.reported ? 1 : 0);
  st.Bind(12, static_cast<std::int64_t>(state.stopRequestedAtMs));
  const int rc = st.Step();
  return rc == SQLITE_DONE ? ERROR_SUCCESS : Failure(rc, ERROR_CANTWRITE);
}

// Deletes the service and every handle recorded for it. The two deletes commit together only
// inside Begin and Commit; if the first fails, the handles stay.
DWORD ServiceStateStore::Remove(const std::string& key) {
  if (DWORD s = Open()) return s;
  for (const char* sql : {"DELETE FROM services WHERE name = ?", "DELETE FROM handles WHERE name = ?"}) {
    Statement st(db_, sql);
    if (!st.Ok()) return Failure(st.PrepareError(), ERROR_CANTWRITE);
    st.Bind(1, key);
    const int rc = st.Step();
    if (rc != SQLITE_DONE) return Failure(rc, ERROR_CANTWRITE);
  }
  return ERROR_SUCCESS;
}

// The id is read from the connection right after the insert, before another insert on it can
// change the last rowid.
DWORD ServiceStateStore::AddHandle(const std::string& key, const ServiceProcessId& owner,
                                   std::int64_t* handleId) {
  if (DWORD s = Open()) return s;
  Statement st(db_, "INSERT INTO handles(name, pid, pid_start) VALUES(?, ?, ?)");
  if (!st.Ok()) return Failure(st.PrepareError(), ERROR_CANTWRITE);
  st.Bind(1, key);
  st.Bind(2, owner.pid);
  st.Bind(3, static_cast<std::int64_t>(owner.startTime));
  const int rc = st.Step();
  if (rc != SQLITE_DONE) return Failure(rc, ERROR_CANTWRITE);
  *handleId = sqlite3_last_insert_rowid(db_);
  return ERROR_SUCCESS;
}

// An unknown id deletes nothing and still succeeds.
DWORD ServiceStateStore::RemoveHandle(std::int64_t handleId) {
  if (DWORD s = Open()) return s;
  Statement st(db_, "DELETE FROM handles WHERE id = ?");
  if (!st.Ok()) return Failure(st.PrepareError(), ERROR_CANTWRITE);
  st.Bind(1, handleId);
  const int rc = st.Step();
  return rc == SQLITE_DONE ? ERROR_SUCCESS : Failure(rc, ERROR_CANTWRITE);
}

DWORD ServiceStateStore::HandleOwners(const std::string& key, std::vector<ServiceHandleOwner>* owners) {
  if (DWORD s = Open()) return s;
  Statement st(db_, "SELECT id, pid, pid_start FROM handles WHERE name = ?");
  if (!st.Ok()) return Failure(st.PrepareError(), ERROR_CANTREAD);
  st.Bind(1, key);
  // Cleared first, so after an error part-way the vector holds only the rows read before it.
  owners->clear();
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) {
    owners->push_back(ServiceHandleOwner{
        st.Int(0), ServiceProcessId{AsDword(st.Int(1)), static_cast<std::uint64_t>(st.Int(2))}});
  }
  return rc == SQLITE_DONE ? ERROR_SUCCESS : Failure(rc, ERROR_CANTREAD);
}

}  // namespace Kavrel::Platform
