// The registry database (registry.db in the machine root): keys and typed values in
// SQLite, shared by every thread and process that opens the same machine. Knows nothing
// of handles, views or access rights; those are the registry's (RegistryLinux.cpp).
//
// Not thread-safe: one owner serialises the calls. Several processes may each have their
// own store on the same file (WAL, busy time-out). Failures of the database come back as
// ERROR_BADDB (not a registry database, or damaged), ERROR_CANTOPEN, ERROR_CANTREAD or
// ERROR_CANTWRITE (locked, I/O error, disk full); nothing is ever silently dropped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/kernel/WinTypes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace Kavrel::Platform {

class RegistryStore {
 public:
  using KeyId = std::int64_t;
  // The two hive roots every database has.
  static constexpr KeyId kMachineRootId = 1;  // HKEY_LOCAL_MACHINE
  static constexpr KeyId kUsersRootId = 2;    // HKEY_USERS

  struct Options {
    // How long a call waits for another connection's lock before giving up.
    int busyTimeoutMs = 30000;
  };

  // SQLite's busy handler: see RegistryStore.cpp.
  static int WaitForLock(void* self, int attempts);

  struct Value {
    WString name;
    std::string fold;
    DWORD type = 0;
    std::vector<BYTE> data;
  };
  struct SubKey {
    WString name;
    std::string fold;
  };
  struct Counts {
    DWORD subKeys = 0;
    DWORD maxSubKeyLen = 0;  // UTF-16 units
    DWORD values = 0;
    DWORD maxValueNameLen = 0;  // UTF-16 units
    DWORD maxValueLen = 0;      // bytes
    QWORD lastWriteTime = 0;    // FILETIME
  };

  // Fills a new database, inside the transaction that creates it.
  using Seeder = std::function<LSTATUS(RegistryStore&)>;

  RegistryStore(std::filesystem::path file, Options options);
  ~RegistryStore();
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  // Opens the database unless it is open. A new (or empty) file gets the schema and the
  // seed in one transaction, so concurrent first users neither seed twice nor see half.
  LSTATUS Open(const Seeder& seed);
  bool IsOpen() const { return db_ != nullptr; }

  // Transactions nest; the outermost Begin takes the write lock and the outermost
  // Commit makes everything durable. Rollback undoes the whole outermost transaction.
  LSTATUS Begin();
  LSTATUS Commit();
  void Rollback();

  // Marks the start of one registry call: the first cached look-up in it checks whether
  // another connection has changed the database since, and forgets the cache if so.
  void StartCall() { cacheChecked_ = false; }

  // ERROR_FILE_NOT_FOUND when `parent` has no such subkey.
  LSTATUS FindChild(KeyId parent, WStringView name, KeyId* child);
  LSTATUS CreateChild(KeyId parent, WStringView name, bool isVolatile, KeyId* child);
  // ERROR_SUCCESS, or ERROR_KEY_DELETED for a key that no longer exists.
  LSTATUS KeyExists(KeyId key);
  LSTATUS IsVolatile(KeyId key, bool* isVolatile);
  LSTATUS HasSubKeys(KeyId key, bool* has);

  // The value's type and bytes; ERROR_FILE_NOT_FOUND, or ERROR_KEY_DELETED when the key
  // itself is gone.
  LSTATUS GetValue(KeyId key, WStringView name, DWORD* type, std::vector<BYTE>* data);
  LSTATUS SetValue(KeyId key, WStringView name, DWORD type, const BYTE* data, DWORD size);
  LSTATUS DeleteValue(KeyId key, WStringView name);

  // Subkeys in Windows' order (case-insensitive by name), values in creation order.
  // ERROR_NO_MORE_ITEMS past the end.
  LSTATUS SubKeyAt(KeyId key, DWORD index, WString* name);
  LSTATUS ValueAt(KeyId key, DWORD index, Value* value);
  LSTATUS SubKeys(KeyId key, std::vector<SubKey>* subKeys);
  LSTATUS Values(KeyId key, std::vector<Value>* values);
  LSTATUS GetCounts(KeyId key, Counts* counts);

  // The names from the hive root down to `key`, and that root.
  LSTATUS PathOf(KeyId key, KeyId* root, std::vector<WString>* names);

  // Removes a key that has no subkeys, with its values.
  LSTATUS DeleteKey(KeyId key);
  // Removes every key below `key` and every value of them and of `key`; `key` itself
  // too when includeSelf.
  LSTATUS DeleteTree(KeyId key, bool includeSelf);

 private:
  enum Sql : int;
  enum class Access { Read, Write };
  sqlite3_stmt* Statement(Sql which);
  LSTATUS Fail(int rc, Access access);
  LSTATUS Exec(const char* sql, Access access);
  LSTATUS Initialise(const Seeder& seed);
  void CheckCache();
  void Close();

  struct CacheKey {
    KeyId parent;
    std::string fold;
    bool operator==(const CacheKey&) const = default;
  };
  struct CacheHash {
    size_t operator()(const CacheKey& k) const noexcept;
  };

  std::filesystem::path file_;
  Options options_;
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
  int depth_ = 0;
  bool failedInTransaction_ = false;
  // (parent, folded name) -> subkey, valid while no other connection has written.
  std::unordered_map<CacheKey, KeyId, CacheHash> cache_;
  std::int64_t dataVersion_ = -1;
  bool cacheChecked_ = false;
};

}  // namespace Kavrel::Platform
