// The run state of the emulated computer's services (session/services.db in the machine
// root), shared by every process on the machine: each service's current status and
// process, and the service handles processes hold open. SQLite in WAL mode; a caller
// wraps each whole operation in one write transaction, so concurrent processes see it
// happen at once or not at all.
//
// Not thread-safe: one owner serialises the calls. Failures come back as ERROR_CANTOPEN,
// ERROR_BADDB (not our database), ERROR_CANTREAD or ERROR_CANTWRITE.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel/WinTypes.h"
#include "platform/services/ServiceProcess.h"

struct sqlite3;

namespace Kavrel::Platform {

struct ServiceRunState {
  DWORD state = 1;  // SERVICE_STOPPED
  DWORD controlsAccepted = 0;
  DWORD win32ExitCode = 0;
  DWORD serviceSpecificExitCode = 0;
  DWORD checkPoint = 0;
  DWORD waitHint = 0;
  ServiceProcessId process;             // pid 0 while no process runs the service
  std::uint64_t startedAtMs = 0;        // SystemClockMs() of the start
  bool reported = false;                // the program has called SetServiceStatus
  std::uint64_t stopRequestedAtMs = 0;  // 0: no stop asked for since the start
};

struct ServiceHandleOwner {
  std::int64_t handleId = 0;
  ServiceProcessId process;
};

class ServiceStateStore {
 public:
  explicit ServiceStateStore(std::filesystem::path file, int busyTimeoutMs = 30000);
  ~ServiceStateStore();
  ServiceStateStore(const ServiceStateStore&) = delete;
  ServiceStateStore& operator=(const ServiceStateStore&) = delete;

  // Takes the write lock (opening the database first when needed).
  DWORD Begin();
  DWORD Commit();
  void Rollback();

  // `key` is the service's name folded to upper case. A service never started has the
  // default (stopped) state.
  DWORD Load(const std::string& key, ServiceRunState* state);
  DWORD Save(const std::string& key, const ServiceRunState& state);
  // Forgets the service: its state and every handle row.
  DWORD Remove(const std::string& key);

  DWORD AddHandle(const std::string& key, const ServiceProcessId& owner, std::int64_t* handleId);
  DWORD RemoveHandle(std::int64_t handleId);
  DWORD HandleOwners(const std::string& key, std::vector<ServiceHandleOwner>* owners);

 private:
  DWORD Open();
  DWORD Exec(const char* sql, DWORD failure);
  void Close();

  std::filesystem::path file_;
  int busyTimeoutMs_;
  sqlite3* db_ = nullptr;
  bool inTransaction_ = false;
};

// Begin() ... Commit() for one scope; anything not committed is rolled back.
class ServiceStateTransaction {
 public:
  explicit ServiceStateTransaction(ServiceStateStore& store) : store_(store), status_(store.Begin()) {}
  ~ServiceStateTransaction() {
    if (status_ == ERROR_SUCCESS && !done_) store_.Rollback();
  }
  ServiceStateTransaction(const ServiceStateTransaction&) = delete;
  ServiceStateTransaction& operator=(const ServiceStateTransaction&) = delete;

  DWORD Status() const { return status_; }
  DWORD Commit() {
    done_ = true;
    return store_.Commit();
  }

 private:
  ServiceStateStore& store_;
  DWORD status_;
  bool done_ = false;
};

}  // namespace Kavrel::Platform
