// The service control manager on Linux: definitions in the emulated registry, run state
// in session/services.db (ServiceStateStore), service programs as detached host
// processes (ServiceProcess). Every operation runs inside one write transaction of the
// state database, so two processes never both start the same service, and a deletion
// never races with a new handle.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/kernel/CommandLine.h"
#include "platform/kernel/Elevation.h"
#include "platform/kernel/Environment.h"
#include "platform/kernel/HandleTable.h"
#include "platform/kernel/MachineRoot.h"
#include "platform/kernel/ServiceHolder.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"
#include "platform/registry/Registry.h"
#include "platform/services/ServiceImage.h"
#include "platform/services/ServiceProcess.h"
#include "platform/services/ServiceStateStore.h"
#include "platform/services/Services.h"

namespace Kavrel::Platform {
namespace {

// Service definitions live under HKEY_LOCAL_MACHINE at this path plus the name. The trailing
// backslash lets ServiceKeyPath append the name directly, so "Spooler" becomes
// SYSTEM\CurrentControlSet\Services\Spooler.
const WString kServicesKey = u"SYSTEM\\CurrentControlSet\\Services\\";
// Holds WaitToKillServiceTimeout, which KillAfterMs reads again on each stop request.
const WString kControlKey = u"SYSTEM\\CurrentControlSet\\Control";
// Windows' own default for WaitToKillServiceTimeout.
constexpr DWORD kDefaultKillAfterMs = 5000;
// Names longer than this many UTF-16 units fail ValidServiceName. Open and create then return
// ERROR_INVALID_NAME, and SetStatus returns ERROR_INVALID_HANDLE.
constexpr std::size_t kMaxServiceNameLength = 256;

// What a process without elevation may hold.
constexpr DWORD kManagerReadRights =
    SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS | READ_CONTROL;
// Grant checks requested rights against these two masks, and any bit outside them needs elevation.
// The manager set includes SC_MANAGER_CONNECT, which OpenManager adds to every manager handle
// anyway.
constexpr DWORD kServiceReadRights = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                     SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE | READ_CONTROL;

// The masks that GENERIC_READ, GENERIC_WRITE, GENERIC_EXECUTE and GENERIC_ALL expand to. There is
// one instance for manager handles and one for service handles.
struct GenericMapping {
  DWORD read, write, execute, all;
};
// For managers, GENERIC_WRITE brings in SC_MANAGER_CREATE_SERVICE and GENERIC_EXECUTE brings in
// SC_MANAGER_LOCK, so both fail without elevation. GENERIC_READ stays within kManagerReadRights.
constexpr GenericMapping kManagerMapping{
    READ_CONTROL | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS,
    READ_CONTROL | SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG,
    READ_CONTROL | SC_MANAGER_CONNECT | SC_MANAGER_LOCK, SC_MANAGER_ALL_ACCESS};
// For services, GENERIC_READ maps exactly onto kServiceReadRights, so it is granted without
// elevation. GENERIC_EXECUTE brings in start and stop rights and therefore needs elevation.
constexpr GenericMapping kServiceMapping{
    READ_CONTROL | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
        SERVICE_ENUMERATE_DEPENDENTS,
    READ_CONTROL | SERVICE_CHANGE_CONFIG,
    READ_CONTROL | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL,
    SERVICE_ALL_ACCESS};

// The rights asked for, generic ones mapped; ERROR_ACCESS_DENIED when they go beyond
// what the process may hold.
DWORD Grant(DWORD access, const GenericMapping& mapping, DWORD readRights, DWORD* granted) {
  // Generic bits are stripped first so they never reach the granted mask, and later checks test
  // only specific rights. Example: GENERIC_READ | SERVICE_START on a service gives the read set
  // plus 0x0010, which lies outside kServiceReadRights and fails unless the process is elevated.
  DWORD rights = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (access & GENERIC_READ) rights |= mapping.read;
  if (access & GENERIC_WRITE) rights |= mapping.write;
  if (access & GENERIC_EXECUTE) rights |= mapping.execute;
  if (access & GENERIC_ALL) rights |= mapping.all;
  // Elevation is consulted only when something beyond the read set is asked for. An access of 0 is
  // granted as 0; OpenManager still adds CONNECT.
  if ((rights & ~readRights) && !IsProcessElevated()) return ERROR_ACCESS_DENIED;
  *granted = rights;
  return ERROR_SUCCESS;
}

// Rejects null, empty and over-long names, and any name holding a backslash or slash. The name is
// appended to a registry path, and a separator there would address a different key.
bool ValidServiceName(const WCHAR* name) {
  if (!name || !*name) return false;
  const WStringView view(name);
  return view.size() <= kMaxServiceNameLength && view.find_first_of(u"\\/") == WStringView::npos;
}

// The state database's key of a service: its name folded to upper case.
std::string FoldName(WStringView name) { return Utf16ToUtf8(ToUpper(name)); }

// --- The service's definition in the registry --------------------------------------

struct ServiceConfig {
  // Required: ReadConfig fails with ERROR_SERVICE_DOES_NOT_EXIST when no REG_DWORD Type exists.
  DWORD type = 0;
  // SERVICE_DEMAND_START when Start is missing or not a 4-byte REG_DWORD.
  DWORD start = 0;
  WString imagePath;
  // True for any nonzero DeleteFlag. DeleteService writes 1.
  bool markedForDelete = false;
};

// Owns one open registry key and closes it when the scope ends, so the many early returns in
// ReadConfig, CreateService and DeleteService leak no key. Copying is deleted so the key is closed
// exactly once.
class RegKey {
 public:
  RegKey() = default;
  ~RegKey() {
    if (key_) RegCloseKey(key_);
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  // Hands the slot to RegOpenKeyExW or RegCreateKeyExW. A key already held here would be
  // overwritten without RegCloseKey, so this is used only on a fresh RegKey.
  HKEY* Out() { return &key_; }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Builds the path relative to HKEY_LOCAL_MACHINE with the name exactly as given.
WString ServiceKeyPath(WStringView name) { return kServicesKey + WString(name); }

// Returns the value only for a REG_DWORD of exactly 4 bytes. A missing value, another type or
// another size gives nullopt, which callers replace with defaults.
std::optional<DWORD> ReadDword(HKEY key, const WCHAR* name) {
  DWORD type = 0, value = 0, size = sizeof value;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value)
    return std::nullopt;
  return value;
}

// Two queries: the first learns the type and byte size, the second fetches the text. REG_SZ and
// REG_EXPAND_SZ are both accepted, and no expansion happens here.
std::optional<WString> ReadString(HKEY key, const WCHAR* name) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return std::nullopt;
  // One spare unit beyond the reported size, so a value stored without a terminator still fits. A
  // 10-byte value gets a 6-unit buffer.
  WString text(size / sizeof(WCHAR) + 1, u'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  // After the second query, size holds the bytes actually written. Trailing nuls are then dropped,
  // so "abc\0" (8 bytes) becomes "abc".
  text.resize(size / sizeof(WCHAR));
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

// ERROR_SERVICE_DOES_NOT_EXIST for a missing key or one without a Type value.
DWORD ReadConfig(WStringView name, ServiceConfig* config) {
  RegKey key;
  // Opened with KEY_WOW64_64KEY, as every service-key access in this file is.
  const LSTATUS s = RegOpenKeyExW(HKEY_LOCAL_MACHINE, ServiceKeyPath(name).c_str(), 0,
                                  KEY_READ | KEY_WOW64_64KEY, key.Out());
  // Only a missing key becomes ERROR_SERVICE_DOES_NOT_EXIST. Other open failures, such as access
  // denied, pass through unchanged.
  if (s == ERROR_FILE_NOT_FOUND || s == ERROR_PATH_NOT_FOUND) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (s != ERROR_SUCCESS) return static_cast<DWORD>(s);
  const std::optional<DWORD> type = ReadDword(key.Get(), u"Type");
  // A key without a usable Type counts as no service, as the header states.
  if (!type) return ERROR_SERVICE_DOES_NOT_EXIST;
  config->type = *type;
  config->start = ReadDword(key.Get(), u"Start").value_or(SERVICE_DEMAND_START);
  // A missing ImagePath becomes empty. StartService later turns the resolver's
  // ERROR_INVALID_PARAMETER for it into ERROR_FILE_NOT_FOUND.
  config->imagePath = ReadString(key.Get(), u"ImagePath").value_or(WString());
  config->markedForDelete = ReadDword(key.Get(), u"DeleteFlag").value_or(0) != 0;
  return ERROR_SUCCESS;
}

// ReadConfig for a service that may still be acted on: one marked for deletion may not.
DWORD ReadLiveConfig(WStringView name, ServiceConfig* config) {
  // ReadConfig's errors come first, so an unknown name reports ERROR_SERVICE_DOES_NOT_EXIST rather
  // than the deletion error.
  if (DWORD s = ReadConfig(name, config)) return s;
  return config->markedForDelete ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SUCCESS;
}

// The service's type for a status; an own process when its definition cannot be read.
DWORD ServiceTypeOf(WStringView name) {
  ServiceConfig config;
  // Only fills dwServiceType, so a failed read must not fail the whole query.
  return ReadConfig(name, &config) == ERROR_SUCCESS ? config.type : SERVICE_WIN32_OWN_PROCESS;
}

// Copies into a WString so c_str() supplies a terminator. The byte count includes it, so "abc" is
// written as 8 bytes.
LSTATUS WriteString(HKEY key, const WCHAR* name, DWORD type, WStringView text) {
  WString data(text);
  return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(WCHAR)));
}

LSTATUS WriteDword(HKEY key, const WCHAR* name, DWORD value) {
  // Writes the 4-byte REG_DWORD shape that ReadDword accepts.
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// A REG_MULTI_SZ list as CreateServiceW takes it: strings ending at an empty one.
std::optional<WString> MultiString(const WCHAR* list) {
  // A null or empty list gives nullopt, and CreateService then writes no DependOnService value.
  if (!list || !*list) return std::nullopt;
  const WCHAR* p = list;
  while (*p) p += std::char_traits<WCHAR>::length(p) + 1;
  // The length up to p plus one keeps the nul of the final empty string, giving 6 units for the
  // example.
  return WString(list, static_cast<std::size_t>(p - list) + 1);  // the final empty string
}

// How long a service may take to end after SIGTERM.
DWORD KillAfterMs() {
  RegKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kControlKey.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.Out()) !=
      ERROR_SUCCESS)
    return kDefaultKillAfterMs;
  // A REG_DWORD value is taken as is; otherwise the REG_SZ form is parsed as decimal.
  if (const std::optional<DWORD> v = ReadDword(key.Get(), u"WaitToKillServiceTimeout")) return *v;
  const std::optional<WString> text = ReadString(key.Get(), u"WaitToKillServiceTimeout");
  // A missing or empty string falls back to 5000.
  if (!text || text->empty()) return kDefaultKillAfterMs;
  std::uint64_t ms = 0;
  for (WCHAR c : *text) {
    // Any non-digit, such as "5s" or a leading space, gives the default for the whole value.
    if (c < u'0' || c > u'9') return kDefaultKillAfterMs;
    ms = ms * 10 + static_cast<std::uint64_t>(c - u'0');
    // The cap is applied as each digit is added, so the 64-bit accumulator cannot overflow.
    // "99999999999" returns 2147483647, while "20000" returns 20000.
    if (ms > 0x7FFFFFFF) return 0x7FFFFFFF;
  }
  return static_cast<DWORD>(ms);
}

// --- Run state -----------------------------------------------------------------------

SERVICE_STATUS_PROCESS ToStatus(const ServiceRunState& state, DWORD type) {
  // Zero-initialised, so dwServiceFlags and any field not set below are 0.
  SERVICE_STATUS_PROCESS status{};
  status.dwServiceType = type;
  status.dwCurrentState = state.state;
  status.dwControlsAccepted = state.controlsAccepted;
  status.dwWin32ExitCode = state.win32ExitCode;
  status.dwServiceSpecificExitCode = state.serviceSpecificExitCode;
  status.dwCheckPoint = state.checkPoint;
  status.dwWaitHint = state.waitHint;
  // A stopped service reports process id 0 even if the stored state still names a process.
  status.dwProcessId = state.state == SERVICE_STOPPED ? 0 : state.process.pid;
  status.dwServiceFlags = 0;
  return status;
}

SERVICE_STATUS ToShortStatus(const SERVICE_STATUS_PROCESS& s) {
  // Drops dwProcessId and dwServiceFlags. The remaining seven fields keep SERVICE_STATUS order.
  return SERVICE_STATUS{
      s.dwServiceType, s.dwCurrentState, s.dwControlsAccepted, s.dwWin32ExitCode, s.dwServiceSpecificExitCode,
      s.dwCheckPoint,  s.dwWaitHint};
}

// Control uses this to choose ERROR_SERVICE_CANNOT_ACCEPT_CTRL (pending) over
// ERROR_INVALID_SERVICE_CONTROL (settled) when a stop is refused.
bool IsPending(DWORD state) {
  return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
         state == SERVICE_CONTINUE_PENDING || state == SERVICE_PAUSE_PENDING;
}

// The service's environment: the caller's, with the service's own variables.
std::vector<std::string> ServiceEnvironment(WStringView name, const MachineRoot& machine) {
  EnsureWindowsEnvironment();
  // These variables are filtered out of the inherited block so the service's own values are the
  // only ones. KAVREL_SHOW_WINDOW is removed and not added back.
  const char* const replaced[] = {"KAVREL_SERVICE_NAME", "KAVREL_MACHINE", "KAVREL_ELEVATED",
                                  "KAVREL_SHOW_WINDOW"};
  std::vector<std::string> env;
  for (const WString& entry : GetEnvironmentStrings()) {
    std::string e = Utf16ToUtf8(entry);
    bool skip = false;
    for (const char* r : replaced) {
      const std::size_t n = std::strlen(r);
      // Skips an entry only when it is the exact name followed by '='. "KAVREL_MACHINE_X=1" is
      // kept because the character after the prefix is not '='.
      skip = skip || (e.size() > n && e.compare(0, n, r) == 0 && e[n] == '=');
    }
    if (!skip) env.push_back(std::move(e));
  }
  // Appended after the filtered entries, so these three come last.
  env.push_back("KAVREL_SERVICE_NAME=" + Utf16ToUtf8(name));
  env.push_back("KAVREL_MACHINE=" + machine.Path().string());
  // Set whatever the caller's own elevation, since services run as LocalSystem.
  env.push_back("KAVREL_ELEVATED=1");
  return env;
}

// --- Handles ---------------------------------------------------------------------------

struct ScmHandle {
  // Manager and service handles share one table. Find compares this flag so neither kind is
  // accepted where the other is expected.
  bool isService = false;
  // Specific rights only (generic bits are already mapped). Each operation tests the single bit it
  // needs.
  DWORD granted = 0;
  // The spelling used for registry paths, the service environment and FinishDeletion.
  WString name;             // as opened
  std::string key;          // folded name
  // Set by Store().AddHandle. CloseHandle deletes this row so other processes stop counting the
  // handle when deciding whether a deletion can finish.
  std::int64_t row = 0;     // its row in the state database (services only)
  // Compared with MachineGeneration() in Find and CloseHandle. A handle made before the machine
  // root changed becomes invalid, and its row belongs to the old store.
  unsigned generation = 0;  // the machine it belongs to
};

// Two levels of locking: mutex_ serialises this process's threads, and each operation's write
// transaction serialises it against other processes sharing services.db.
class LinuxServiceControlManager final : public IServiceControlManager {
 public:
  DWORD OpenManager(const WCHAR* machine, const WCHAR* database, DWORD access, SC_HANDLE* manager) override;
  DWORD OpenService(SC_HANDLE manager, const WCHAR* serviceName, DWORD access, SC_HANDLE* service) override;
  DWORD CreateService(SC_HANDLE manager, const WCHAR* serviceName, const WCHAR* displayName, DWORD access,
                      DWORD serviceType, DWORD startType, DWORD errorControl, const WCHAR* binaryPathName,
                      const WCHAR* loadOrderGroup, DWORD* tagId, const WCHAR* dependencies,
                      const WCHAR* serviceStartName, SC_HANDLE* service) override;
  DWORD DeleteService(SC_HANDLE service) override;
  DWORD CloseHandle(SC_HANDLE handle) override;
  DWORD QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS* status) override;
  DWORD StartService(SC_HANDLE service, DWORD argumentCount, const WCHAR** arguments) override;
  DWORD Control(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) override;
  DWORD SetStatus(const WCHAR* serviceName, const SERVICE_STATUS* status) override;

 private:
  // The state store of the current machine root, rebuilt when the machine generation changes.
  ServiceStateStore& Store();
  SC_HANDLE AddHandle(ScmHandle handle);
  // The handle's object when it is one of ours, of the current machine and of the kind
  // asked for; null otherwise.
  std::shared_ptr<const ScmHandle> Find(SC_HANDLE handle, bool service);
  // A service handle of ours that was granted `access`; ERROR_INVALID_HANDLE or
  // ERROR_ACCESS_DENIED otherwise.
  DWORD FindService(SC_HANDLE service, DWORD access, std::shared_ptr<const ScmHandle>* handle);
  // Adds the handle's row to the state database first and the table entry second. A failed insert
  // therefore leaves no handle behind.
  DWORD NewServiceHandle(WStringView name, DWORD granted, SC_HANDLE* result);

  // Loads a service's run state and reconciles it with its process: a dead process makes it
  // STOPPED, and an unreported start past its wait hint makes it RUNNING. Changes are saved, so it
  // must run inside a transaction.
  DWORD Refresh(const std::string& key, ServiceRunState* state);
  // Sets *has when any row for the service belongs to this process or a live one. Rows of dead
  // processes are deleted along the way.
  DWORD HasLiveHandles(const std::string& key, bool* has);
  // Whether a service marked for deletion is due to go (stopped, no handle anywhere);
  // then its key and state are removed as far as this process may.
  DWORD FinishDeletion(WStringView name, bool* gone);
  // Opens a service handle; the caller holds mutex_ and an open transaction.
  DWORD OpenLocked(WStringView name, DWORD access, SC_HANDLE* result);

  // Held for the whole of every operation on this object, covering handles_, store_ and the store,
  // which is not thread-safe.
  std::mutex mutex_;
  // Maps SC_HANDLE values to shared ScmHandle objects. Remove hands back the object, so
  // CloseHandle can still read its row and name.
  HandleTable<ScmHandle> handles_{0x5C000};
  std::unique_ptr<ServiceStateStore> store_;
  unsigned storeGeneration_ = 0;
};

// The database path is fixed when the store is built. A change of MachineGeneration() replaces the
// store with one under the new machine's session objects, dropping the old one.
ServiceStateStore& LinuxServiceControlManager::Store() {
  const unsigned generation = MachineGeneration();
  if (!store_ || storeGeneration_ != generation) {
    store_ = std::make_unique<ServiceStateStore>(Machine()->SessionObjects() / "services.db");
    storeGeneration_ = generation;
  }
  return *store_;
}

// Stamps the handle with the generation it was made under, which Find later checks.
SC_HANDLE LinuxServiceControlManager::AddHandle(ScmHandle handle) {
  handle.generation = MachineGeneration();
  return handles_.Add<SC_HANDLE>(std::make_shared<ScmHandle>(std::move(handle)));
}

// Returns null for an unknown value, the wrong kind, or a handle of an earlier machine. Every
// caller maps null to ERROR_INVALID_HANDLE.
std::shared_ptr<const ScmHandle> LinuxServiceControlManager::Find(SC_HANDLE handle, bool service) {
  std::shared_ptr<const ScmHandle> found = handles_.Lookup(handle);
  if (!found || found->isService != service || found->generation != MachineGeneration()) return nullptr;
  return found;
}

// Succeeds when any bit of access was granted. Callers pass a single right, so this means that
// right.
DWORD LinuxServiceControlManager::FindService(SC_HANDLE service, DWORD access,
                                              std::shared_ptr<const ScmHandle>* handle) {
  *handle = Find(service, true);
  if (!*handle) return ERROR_INVALID_HANDLE;
  return ((*handle)->granted & access) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

DWORD LinuxServiceControlManager::Refresh(const std::string& key, ServiceRunState* state) {
  // A never-started service loads as the default: STOPPED, pid 0.
  if (DWORD s = Store().Load(key, state)) return s;
  ServiceRunState& st = *state;
  // No process means nothing to reconcile. This covers a stopped service and one that reported
  // SERVICE_STOPPED, whose exit code thus survives.
  if (st.process.pid == 0) return ERROR_SUCCESS;
  // The process has ended: the state resets to the default STOPPED. Exit code is 0 when a stop had
  // been asked for, else 1067.
  if (!IsServiceProcessAlive(st.process)) {
    const DWORD exitCode = st.stopRequestedAtMs ? ERROR_SUCCESS : ERROR_PROCESS_ABORTED;
    st = ServiceRunState{};
    st.win32ExitCode = exitCode;
    return Store().Save(key, st);
  }
  // Example: started at 10000 ms, read at 12000 ms, gives 2000 >= 2000, so RUNNING. Only an
  // unreported START_PENDING is promoted, and the result is saved so later readers agree.
  if (!st.reported && st.state == SERVICE_START_PENDING &&
      SystemClockMs() - st.startedAtMs >= kServiceStartWaitHint) {
    // A program that does not report: running once the start's wait hint has passed.
    st.state = SERVICE_RUNNING;
    st.controlsAccepted = SERVICE_ACCEPT_STOP;
    st.checkPoint = 0;
    st.waitHint = 0;
    return Store().Save(key, st);
  }
  return ERROR_SUCCESS;
}

// This process's own rows count as live without a liveness check. Deleting dead rows makes the
// call a write, so it runs inside the caller's transaction.
DWORD LinuxServiceControlManager::HasLiveHandles(const std::string& key, bool* has) {
  std::vector<ServiceHandleOwner> owners;
  if (DWORD s = Store().HandleOwners(key, &owners)) return s;
  const ServiceProcessId self = CurrentServiceProcessId();
  *has = false;
  for (const ServiceHandleOwner& owner : owners) {
    if (owner.process == self || IsServiceProcessAlive(owner.process)) {
      *has = true;
    } else if (DWORD s = Store().RemoveHandle(owner.handleId)) {
      return s;  // a dead process's handle: forgotten
    }
  }
  return ERROR_SUCCESS;
}

DWORD LinuxServiceControlManager::FinishDeletion(WStringView name, bool* gone) {
  *gone = false;
  ServiceConfig config;
  // Errors propagate, including ERROR_SERVICE_DOES_NOT_EXIST when the key is already gone;
  // SetStatus tolerates that case.
  if (DWORD s = ReadConfig(name, &config)) return s;
  if (!config.markedForDelete) return ERROR_SUCCESS;
  const std::string key = FoldName(name);
  ServiceRunState state;
  // Refresh comes first, so a service whose process died without reporting still counts as stopped
  // here.
  if (DWORD s = Refresh(key, &state)) return s;
  if (state.state != SERVICE_STOPPED) return ERROR_SUCCESS;
  bool handles = false;
  if (DWORD s = HasLiveHandles(key, &handles)) return s;
  // Any live handle postpones removal, including one this process holds. The last CloseHandle, a
  // reported stop, or the next open or create repeats this check.
  if (handles) return ERROR_SUCCESS;
  *gone = true;
  // Without elevation the key stays (marked) until an elevated caller comes by; the
  // service counts as deleted all the same.
  if (RegDeleteTreeW(HKEY_LOCAL_MACHINE, ServiceKeyPath(name).c_str()) == ERROR_SUCCESS)
    return Store().Remove(key);
  // When RegDeleteTreeW fails, *gone stays true but the state rows are kept. A later call with a
  // removable key then clears them.
  return ERROR_SUCCESS;
}

// If the row insert fails, no table entry is made. If the later commit fails, callers remove the
// table entry, and the row disappears with the rollback.
DWORD LinuxServiceControlManager::NewServiceHandle(WStringView name, DWORD granted, SC_HANDLE* result) {
  ScmHandle handle;
  handle.isService = true;
  handle.granted = granted;
  handle.name = WString(name);
  handle.key = FoldName(name);
  if (DWORD s = Store().AddHandle(handle.key, CurrentServiceProcessId(), &handle.row)) return s;
  *result = AddHandle(std::move(handle));
  return ERROR_SUCCESS;
}

DWORD LinuxServiceControlManager::OpenManager(const WCHAR* machine, const WCHAR* database, DWORD access,
                                              SC_HANDLE* manager) {
  // Manager handles get no database row and open no transaction; only mutex_ guards their table
  // entry.
  if (!manager) return ERROR_INVALID_PARAMETER;
  // Any remote machine name is refused before the database name or the rights are looked at.
  if (machine && *machine) return RPC_S_SERVER_UNAVAILABLE;
  // Compared case-insensitively; null or empty means the active database.
  if (database && *database && !EqualsNoCase(WStringView(database), u"ServicesActive"))
    return ERROR_DATABASE_DOES_NOT_EXIST;
  DWORD granted = 0;
  // The rights check runs before the lock, since it touches no shared state.
  if (DWORD s = Grant(access, kManagerMapping, kManagerReadRights, &granted)) return s;
  std::lock_guard<std::mutex> lock(mutex_);
  ScmHandle handle;
  // CONNECT is added after Grant, so it is present even when not asked for and without elevation.
  handle.granted = granted | SC_MANAGER_CONNECT;
  *manager = AddHandle(std::move(handle));
  return ERROR_SUCCESS;
}

DWORD LinuxServiceControlManager::OpenLocked(WStringView name, DWORD access, SC_HANDLE* result) {
  ServiceConfig config;
  if (DWORD s = ReadConfig(name, &config)) return s;
  // A marked service can still be opened while it runs or another live handle exists. Open fails
  // only when FinishDeletion finds it due and removes it.
  if (config.markedForDelete) {
    bool gone = false;
    if (DWORD s = FinishDeletion(name, &gone)) return s;
    if (gone) return ERROR_SERVICE_DOES_NOT_EXIST;
  }
  DWORD granted = 0;
  // Rights are checked after existence, so an unknown name reports ERROR_SERVICE_DOES_NOT_EXIST
  // rather than ERROR_ACCESS_DENIED.
  if (DWORD s = Grant(access, kServiceMapping, kServiceReadRights, &granted)) return s;
  return NewServiceHandle(name, granted, result);
}

DWORD LinuxServiceControlManager::OpenService(SC_HANDLE manager, const WCHAR* serviceName, DWORD access,
                                              SC_HANDLE* service) {
  if (!service) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the manager handle's kind and generation are checked, not its rights.
  if (!Find(manager, false)) return ERROR_INVALID_HANDLE;
  if (!ValidServiceName(serviceName)) return ERROR_INVALID_NAME;
  // One transaction covers a possible FinishDeletion and the new handle row, so another process
  // sees both or neither.
  ServiceStateTransaction transaction(Store());
  if (DWORD s = transaction.Status()) return s;
  SC_HANDLE opened = nullptr;
  if (DWORD s = OpenLocked(serviceName, access, &opened)) return s;
  // A failed commit leaves no row, so the table entry is removed too and the caller gets no
  // handle.
  if (DWORD s = transaction.Commit()) {
    handles_.Remove(opened);
    return s;
  }
  *service = opened;
  return ERROR_SUCCESS;
}

DWORD LinuxServiceControlManager::CreateService(SC_HANDLE manager, const WCHAR* serviceName,
                                                const WCHAR* displayName, DWORD access, DWORD serviceType,
                                                DWORD startType, DWORD errorControl,
                                                const WCHAR* binaryPathName, const WCHAR* loadOrderGroup,
                                                DWORD* tagId, const WCHAR* dependencies,
                                                const WCHAR* serviceStartName, SC_HANDLE* service) {
  if (!service) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::shared_ptr<const ScmHandle> scm = Find(manager, false);
  if (!scm) return ERROR_INVALID_HANDLE;
  if (!(scm->granted & SC_MANAGER_CREATE_SERVICE)) return ERROR_ACCESS_DENIED;
  if (!ValidServiceName(serviceName)) return ERROR_INVALID_NAME;
  // SERVICE_INTERACTIVE_PROCESS may accompany either process type. It is kept in the stored Type
  // value.
  const DWORD baseType = serviceType & ~SERVICE_INTERACTIVE_PROCESS;
  if (baseType != SERVICE_WIN32_OWN_PROCESS && baseType != SERVICE_WIN32_SHARE_PROCESS)
    return ERROR_INVALID_PARAMETER;
  // Accepts 2 to 4 only; boot and system start types (0 and 1) are refused.
  if (startType < SERVICE_AUTO_START || startType > SERVICE_DISABLED) return ERROR_INVALID_PARAMETER;
  // Accepts 0 to 3.
  if (errorControl > SERVICE_ERROR_CRITICAL) return ERROR_INVALID_PARAMETER;
  if (!binaryPathName || !*binaryPathName) return ERROR_INVALID_PARAMETER;
  if (tagId) return ERROR_INVALID_PARAMETER;  // tags belong to drivers
  DWORD granted = 0;
  // Rights for the new handle are checked before any registry change, so a denied request leaves
  // nothing behind.
  if (DWORD s = Grant(access, kServiceMapping, kServiceReadRights, &granted)) return s;

  ServiceStateTransaction transaction(Store());
  if (DWORD s = transaction.Status()) return s;
  const WString name(serviceName);
  ServiceConfig existing;
  const DWORD found = ReadConfig(name, &existing);
  if (found == ERROR_SUCCESS) {
    // A live service of that name blocks creation; only a marked one may be replaced.
    if (!existing.markedForDelete) return ERROR_SERVICE_EXISTS;
    bool gone = false;
    if (DWORD s = FinishDeletion(name, &gone)) return s;
    // The old service still runs or is still held open somewhere.
    if (!gone) return ERROR_SERVICE_MARKED_FOR_DELETE;
    // The old one is deleted but its key may have outlived it: start afresh.
    const LSTATUS s = RegDeleteTreeW(HKEY_LOCAL_MACHINE, ServiceKeyPath(name).c_str());
    // ERROR_FILE_NOT_FOUND is accepted, since FinishDeletion may already have removed the key.
    if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND) return static_cast<DWORD>(s);
  } else if (found != ERROR_SERVICE_DOES_NOT_EXIST) {
    return found;
  }

  RegKey key;
  DWORD disposition = 0;
  // disposition records whether this call created the key; the cleanup below relies on it.
  if (LSTATUS s = RegCreateKeyExW(HKEY_LOCAL_MACHINE, ServiceKeyPath(name).c_str(), 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                                  key.Out(), &disposition))
    return static_cast<DWORD>(s);
  // Each later write runs only while s is still ERROR_SUCCESS, so the first failure is the one
  // returned.
  LSTATUS s = WriteDword(key.Get(), u"Type", serviceType);
  if (!s) s = WriteDword(key.Get(), u"Start", startType);
  if (!s) s = WriteDword(key.Get(), u"ErrorControl", errorControl);
  if (!s) s = WriteString(key.Get(), u"ImagePath", REG_EXPAND_SZ, binaryPathName);
  if (!s)
    s = WriteString(key.Get(), u"DisplayName", REG_SZ,
                    displayName && *displayName ? displayName : serviceName);
  if (!s) {
    // ObjectName falls back to LocalSystem; no password value is written.
    s = WriteString(key.Get(), u"ObjectName", REG_SZ,
                    serviceStartName && *serviceStartName ? serviceStartName : u"LocalSystem");
  }
  // Group is written only when a non-empty name is given.
  if (!s && loadOrderGroup && *loadOrderGroup) s = WriteString(key.Get(), u"Group", REG_SZ, loadOrderGroup);
  if (const std::optional<WString> list = MultiString(dependencies); !s && list) {
    s = RegSetValueExW(key.Get(), u"DependOnService", 0, REG_MULTI_SZ,
                       reinterpret_cast<const BYTE*>(list->data()),
                       static_cast<DWORD>((list->size() + 1) * sizeof(WCHAR)));
  }
  if (s) {
    // Only a key this call created is removed on failure.
    if (disposition == REG_CREATED_NEW_KEY) RegDeleteTreeW(HKEY_LOCAL_MACHINE, ServiceKeyPath(name).c_str());
    return static_cast<DWORD>(s);
  }
  SC_HANDLE created = nullptr;
  if (DWORD e = NewServiceHandle(name, granted, &created)) return e;
  // As in OpenService, a failed commit removes the table entry so no handle outlives its row.
  if (DWORD e = transaction.Commit()) {
    handles_.Remove(created);
    return e;
  }
  *service = created;
  return ERROR_SUCCESS;
}

DWORD LinuxServiceControlManager::DeleteService(SC_HANDLE service) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<const ScmHandle> handle;
  // Needs DELETE, which only an elevated caller can have been granted.
  if (DWORD s = FindService(service, DELETE, &handle)) return s;
  ServiceStateTransaction transaction(Store());
  if (DWORD s = transaction.Status()) return s;
  ServiceConfig config;
  // ReadLiveConfig makes a second call fail with ERROR_SERVICE_MARKED_FOR_DELETE.
  if (DWORD s = ReadLiveConfig(handle->name, &config)) return s;
  RegKey key;
  // Opens with KEY_SET_VALUE only, all that the flag write needs.
  if (LSTATUS s = RegOpenKeyExW(HKEY_LOCAL_MACHINE, ServiceKeyPath(handle->name).c_str(), 0,
                                KEY_SET_VALUE | KEY_WOW64_64KEY, key.Out()))
    return static_cast<DWORD>(s);
  // The service is only marked here. Since the deleting handle is itself still open, removal
  // happens later through FinishDeletion.
  if (LSTATUS s = WriteDword(key.Get(), u"DeleteFlag", 1)) return static_cast<DWORD>(s);
  return transaction.Commit();
}

DWORD LinuxServiceControlManager::CloseHandle(SC_HANDLE handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Removal from the table comes first, so the handle is invalid from here on whatever happens
  // below.
  const std::shared_ptr<const ScmHandle> removed = handles_.Remove(handle);
  if (!removed) return ERROR_INVALID_HANDLE;
  const ScmHandle& closed = *removed;
  // Manager handles have no row. A handle of an earlier machine has its row in a store that is no
  // longer current.
  if (!closed.isService || closed.generation != MachineGeneration()) return ERROR_SUCCESS;
  // The handle is closed whatever the database says; a row left behind goes with this
  // process, since rows of ended processes do not count.
  ServiceStateTransaction transaction(Store());
  if (transaction.Status()) return ERROR_SUCCESS;
  // If the row cannot be removed, the deletion check is skipped.
  if (Store().RemoveHandle(closed.row)) return ERROR_SUCCESS;
  bool gone = false;
  // Closing the last handle of a marked, stopped service completes its deletion. Its errors do not
  // reach the caller.
  FinishDeletion(closed.name, &gone);
  transaction.Commit();
  return ERROR_SUCCESS;
}

DWORD LinuxServiceControlManager::QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS* status) {
  if (!status) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<const ScmHandle> handle;
  if (DWORD s = FindService(service, SERVICE_QUERY_STATUS, &handle)) return s;
  ServiceStateTransaction transaction(Store());
  if (DWORD s = transaction.Status()) return s;
  ServiceRunState state;
  // Refresh may write (a dead process, an elapsed wait hint), which is why even a query takes a
  // write transaction.
  if (DWORD s = Refresh(handle->key, &state)) return s;
  // The type is read from the registry on every query.
  const DWORD type = ServiceTypeOf(handle->name);
  // *status is written only after the commit, so the caller never sees a state that was rolled
  // back.
  if (DWORD s = transaction.Commit()) return s;
  *status = ToStatus(state, type);
  return ERROR_SUCCESS;
}

DWORD LinuxServiceControlManager::StartService(SC_HANDLE service, DWORD argumentCount,
                                               const WCHAR** arguments) {
  // A zero count with a null array is accepted.
  if (argumentCount && !arguments) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<const ScmHandle> handle;
  if (DWORD s = FindService(service, SERVICE_START, &handle)) return s;
  ServiceStateTransaction transaction(Store());
  if (DWORD s = transaction.Status()) return s;
  ServiceConfig config;
  if (DWORD s = ReadLiveConfig(handle->name, &config)) return s;
  // Checked before the run state, so a disabled service that still runs reports
  // ERROR_SERVICE_DISABLED.
  if (config.start == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
  ServiceRunState state;
  if (DWORD s = Refresh(handle->key, &state)) return s;
  // Any state but STOPPED refuses the start, STOP_PENDING included.
  if (state.state != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
  // A type with neither process bit, such as a kernel driver, is ERROR_NOT_SUPPORTED.
  if (!(config.type & (SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS))) return ERROR_NOT_SUPPORTED;

  // Variables in ImagePath are expanded first. Each argument is then appended after a space
  // through QuoteArgument, and ResolveServiceCommandLine splits the whole line again into program
  // and arguments.
  WString commandLine = ExpandEnvironmentStrings(config.imagePath);
  for (DWORD i = 0; i < argumentCount; ++i) {
    // A null entry fails the whole start before any process runs.
    if (!arguments[i]) return ERROR_INVALID_PARAMETER;
    commandLine += u' ';
    commandLine += QuoteArgument(arguments[i]);
  }
  FoundProgram program;
  std::vector<WString> args;
  if (DWORD s = ResolveServiceCommandLine(commandLine, &program, &args))
    return s == ERROR_INVALID_PARAMETER ? ERROR_FILE_NOT_FOUND : s;  // an empty ImagePath names no file

  // Holds the machine root alive while the reference below is used.
  const std::shared_ptr<MachineRoot> machineHeld = Machine();
  const MachineRoot& machine = *machineHeld;
  DetachedLaunch launch;
  launch.program = program.hostFile;
  for (const WString& a : args) launch.arguments.push_back(Utf16ToUtf8(a));
  launch.environment = ServiceEnvironment(handle->name, machine);
  launch.workingFolder = machine.DriveC() / "Windows" / "System32";
  ServiceProcessId process;
  // The process runs before its state is saved. Each failure after this point stops it again.
  if (DWORD s = StartDetachedProcess(launch, &process)) return s;

  // A fresh state, so the last run's exit codes, reported flag and stop time are cleared.
  state = ServiceRunState{};
  state.state = SERVICE_START_PENDING;
  state.controlsAccepted = SERVICE_ACCEPT_STOP;  // until the program says otherwise
  state.waitHint = kServiceStartWaitHint;
  state.process = process;
  state.startedAtMs = SystemClockMs();
  if (DWORD s = Store().Save(handle->key, state)) {
    StopServiceProcess(process, 0);  // nobody would know it runs
    return s;
  }
  // A failed commit means no other process would see this state, so the process is stopped as on a
  // failed save.
  if (DWORD s = transaction.Commit()) {
    StopServiceProcess(process, 0);
    return s;
  }
  return ERROR_SUCCESS;
}

DWORD LinuxServiceControlManager::Control(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  if (!status) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(mutex_);
  // Controls other than stop, interrogate, pause and continue need SERVICE_USER_DEFINED_CONTROL.
  // The right is checked before the service's state.
  DWORD needed = SERVICE_USER_DEFINED_CONTROL;
  if (control == SERVICE_CONTROL_STOP) needed = SERVICE_STOP;
  if (control == SERVICE_CONTROL_INTERROGATE) needed = SERVICE_INTERROGATE;
  if (control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE)
    needed = SERVICE_PAUSE_CONTINUE;
  std::shared_ptr<const ScmHandle> handle;
  if (DWORD s = FindService(service, needed, &handle)) return s;

  ServiceStateTransaction transaction(Store());
  if (DWORD s = transaction.Status()) return s;
  ServiceRunState state;
  if (DWORD s = Refresh(handle->key, &state)) return s;
  const DWORD type = ServiceTypeOf(handle->name);

  DWORD result = ERROR_SUCCESS;
  // A stopped service gives ERROR_SERVICE_NOT_ACTIVE for every control.
  if (state.state == SERVICE_STOPPED) {
    result = ERROR_SERVICE_NOT_ACTIVE;
  } else if (control == SERVICE_CONTROL_STOP) {
    // Examples: STOP_PENDING gives ERROR_SERVICE_CANNOT_ACCEPT_CTRL. A reported RUNNING without
    // SERVICE_ACCEPT_STOP gives ERROR_INVALID_SERVICE_CONTROL, and a reported START_PENDING
    // without it gives ERROR_SERVICE_CANNOT_ACCEPT_CTRL. A program that never reported is refused
    // only while STOP_PENDING.
    const bool refuses = state.state == SERVICE_STOP_PENDING ||
                         (state.reported && !(state.controlsAccepted & SERVICE_ACCEPT_STOP));
    if (refuses) {
      result = IsPending(state.state) ? ERROR_SERVICE_CANNOT_ACCEPT_CTRL : ERROR_INVALID_SERVICE_CONTROL;
    } else if (StopServiceProcess(state.process, KillAfterMs()) != ERROR_SUCCESS) {
      // It ended just now.
      if (DWORD s = Refresh(handle->key, &state)) return s;
      // Refresh has recorded the exit, so the status returned shows STOPPED.
      result = ERROR_SERVICE_NOT_ACTIVE;
    } else {
      state.state = SERVICE_STOP_PENDING;
      state.controlsAccepted = 0;
      state.checkPoint = 0;
      // The wait hint is the kill bound, read from the registry again.
      state.waitHint = KillAfterMs();
      // At least 1, because 0 means no stop was asked for; a clock reading of 0 would make Refresh
      // report 1067 instead of 0.
      state.stopRequestedAtMs = std::max<std::uint64_t>(SystemClockMs(), 1);
      if (DWORD s = Store().Save(handle->key, state)) return s;
    }
  } else if (control != SERVICE_CONTROL_INTERROGATE) {
    // Pause, continue and other controls on a running service are not emulated.
    result = ERROR_INVALID_SERVICE_CONTROL;
  }
  // Database errors return without touching *status. Otherwise *status is filled for success and
  // for each control error above.
  if (DWORD s = transaction.Commit()) return s;
  *status = ToShortStatus(ToStatus(state, type));
  return result;
}

DWORD LinuxServiceControlManager::SetStatus(const WCHAR* serviceName, const SERVICE_STATUS* status) {
  if (!status) return ERROR_INVALID_PARAMETER;
  // An invalid name is reported as ERROR_INVALID_HANDLE, since the name stands in for the status
  // handle.
  if (!ValidServiceName(serviceName)) return ERROR_INVALID_HANDLE;
  // Only states 1 (SERVICE_STOPPED) to 7 (SERVICE_PAUSED) are accepted.
  if (status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED)
    return ERROR_INVALID_DATA;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string key = FoldName(serviceName);
  ServiceStateTransaction transaction(Store());
  if (DWORD s = transaction.Status()) return s;
  ServiceRunState state;
  // Load rather than Refresh: the caller claims to be the service's process and is therefore
  // alive.
  if (DWORD s = Store().Load(key, &state)) return s;
  // Only the service's own process holds its status handle.
  if (state.process.pid == 0 || !(state.process == CurrentServiceProcessId())) return ERROR_INVALID_HANDLE;
  // Every field comes from the caller as given, including the controls accepted, which Control
  // honours from now on.
  state.state = status->dwCurrentState;
  state.controlsAccepted = status->dwControlsAccepted;
  state.win32ExitCode = status->dwWin32ExitCode;
  state.serviceSpecificExitCode = status->dwServiceSpecificExitCode;
  state.checkPoint = status->dwCheckPoint;
  state.waitHint = status->dwWaitHint;
  // Once set, Refresh no longer promotes the service to RUNNING.
  state.reported = true;
  // Clearing the process makes Refresh return early, so the reported exit code is kept after the
  // program exits.
  if (state.state == SERVICE_STOPPED) state.process = ServiceProcessId{};
  if (DWORD s = Store().Save(key, state)) return s;
  if (state.state == SERVICE_STOPPED) {
    bool gone = false;
    // A reported stop may complete a pending deletion. A key that is already gone is not an error
    // here.
    if (DWORD s = FinishDeletion(serviceName, &gone); s != ERROR_SUCCESS && s != ERROR_SERVICE_DOES_NOT_EXIST)
      return s;
  }
  return transaction.Commit();
}

// The factory the holder uses for the machine's own manager.
std::shared_ptr<IServiceControlManager> MakeServiceControlManager() { return std::make_shared<LinuxServiceControlManager>(); }

// Never destroyed, so that code running while the program exits can still use it.
ServiceHolder<IServiceControlManager>& ServiceControlManagerHolder() {
  // Allocated once and never freed. Function-local static initialisation is thread-safe.
  static auto* holder = new ServiceHolder<IServiceControlManager>(&MakeServiceControlManager);
  return *holder;
}

// Sets the last error and returns the failure value of the caller's type.
template <class T>
T Fail(DWORD error, T value) {
  SetLastError(error);
  return value;
}

// Sets the last error on success too, clearing any stale error.
BOOL Outcome(DWORD error) {
  SetLastError(error);
  return error == ERROR_SUCCESS ? TRUE_ : FALSE_;
}

}  // namespace

// Resolves the manager on each call, so a substitution takes effect at once.
std::shared_ptr<IServiceControlManager> ServiceControlManager() { return ServiceControlManagerHolder().Get(); }

// Passes the replacement to the holder, which then serves it in place of the built-in one.
void SetServiceControlManager(std::shared_ptr<IServiceControlManager> manager) { ServiceControlManagerHolder().Substitute(std::move(manager)); }

SC_HANDLE OpenSCManagerW(const WCHAR* machine, const WCHAR* database, DWORD access) {
  SC_HANDLE manager = nullptr;
  if (DWORD e = ServiceControlManager()->OpenManager(machine, database, access, &manager))
    return Fail<SC_HANDLE>(e, nullptr);
  // A successful open clears the last error.
  SetLastError(ERROR_SUCCESS);
  return manager;
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, const WCHAR* serviceName, DWORD access) {
  SC_HANDLE service = nullptr;
  if (DWORD e = ServiceControlManager()->OpenService(manager, serviceName, access, &service))
    return Fail<SC_HANDLE>(e, nullptr);
  // A successful open clears the last error.
  SetLastError(ERROR_SUCCESS);
  return service;
}

// The password parameter is unnamed and ignored.
SC_HANDLE CreateServiceW(SC_HANDLE manager, const WCHAR* serviceName, const WCHAR* displayName, DWORD access,
                         DWORD serviceType, DWORD startType, DWORD errorControl, const WCHAR* binaryPathName,
                         const WCHAR* loadOrderGroup, DWORD* tagId, const WCHAR* dependencies,
                         const WCHAR* serviceStartName, const WCHAR* /*password: never stored*/) {
  SC_HANDLE service = nullptr;
  if (DWORD e = ServiceControlManager()->CreateService(manager, serviceName, displayName, access, serviceType,
                                                      startType, errorControl, binaryPathName, loadOrderGroup,
                                                      tagId, dependencies, serviceStartName, &service))
    return Fail<SC_HANDLE>(e, nullptr);
  // A successful create clears the last error.
  SetLastError(ERROR_SUCCESS);
  return service;
}

// Deletion only marks the service; it goes once it is stopped and unreferenced.
BOOL DeleteService(SC_HANDLE service) { return Outcome(ServiceControlManager()->DeleteService(service)); }

// The handle is gone even when the last error reports a problem.
BOOL CloseServiceHandle(SC_HANDLE handle) { return Outcome(ServiceControlManager()->CloseHandle(handle)); }

BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE infoLevel, BYTE* buffer, DWORD bufferSize,
                          DWORD* bytesNeeded) {
  // Checks run in this order: level, then bytesNeeded, then the query. A bad handle therefore
  // reports its own error even with a small buffer.
  if (infoLevel != SC_STATUS_PROCESS_INFO) return Outcome(ERROR_INVALID_LEVEL);
  if (!bytesNeeded) return Outcome(ERROR_INVALID_PARAMETER);
  SERVICE_STATUS_PROCESS status{};
  if (DWORD e = ServiceControlManager()->QueryStatus(service, &status)) return Outcome(e);
  // With 36 bytes needed, a 20-byte buffer fails with ERROR_INSUFFICIENT_BUFFER and *bytesNeeded =
  // 36.
  if (bufferSize < sizeof status) {
    *bytesNeeded = sizeof status;
    return Outcome(ERROR_INSUFFICIENT_BUFFER);
  }
  // A null buffer with a size of at least 36 is ERROR_INVALID_PARAMETER.
  if (!buffer) return Outcome(ERROR_INVALID_PARAMETER);
  // Copied as bytes because the caller's buffer need not be aligned for the struct.
  std::memcpy(buffer, &status, sizeof status);
  return Outcome(ERROR_SUCCESS);
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  // Unlike the Ex form, a null status fails before the query runs.
  if (!status) return Outcome(ERROR_INVALID_PARAMETER);
  SERVICE_STATUS_PROCESS full{};
  if (DWORD e = ServiceControlManager()->QueryStatus(service, &full)) return Outcome(e);
  *status = ToShortStatus(full);
  return Outcome(ERROR_SUCCESS);
}

BOOL StartServiceW(SC_HANDLE service, DWORD argumentCount, const WCHAR** arguments) {
  // Success means the process started; the service is START_PENDING until it reports or its wait
  // hint passes.
  return Outcome(ServiceControlManager()->StartService(service, argumentCount, arguments));
}

BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  // The BOOL is FALSE for every error, even where *status was filled.
  return Outcome(ServiceControlManager()->Control(service, control, status));
}

BOOL SetServiceStatus(const WCHAR* serviceName, const SERVICE_STATUS* status) {
  // Called from the service's own process; any other process gets ERROR_INVALID_HANDLE.
  return Outcome(ServiceControlManager()->SetStatus(serviceName, status));
}

}  // namespace Kavrel::Platform
