// Several threads and processes on one registry.db, and a registry.db that is damaged,
// foreign or locked: errors come back as results and nothing is lost or overwritten.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/Elevation.h"
#include "platform/kernel/Text.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryValues.h"
#include "support/TempMachine.h"

namespace {
using namespace Kavrel::Platform;
namespace fs = std::filesystem;

// Each of the ten writers (two processes, eight threads) makes 150 writes, so the final count
// expects 10 × 150 = 1500 values.
constexpr int kValuesPerWriter = 150;
// Steps are spread over five keys by i % kKeys, so many writers create every key at the same
// moment, yet each key must end up existing once.
constexpr int kKeys = 5;

// Step i maps to key K(i mod 5): steps 2, 7 and 12 all write under ...\Concurrency\K2.
std::u16string KeyFor(int i) {
  return u"Software\\Kavrel\\Concurrency\\K" + Utf8ToUtf16(std::to_string(i % kKeys));
}
// Writer and step together make a name no other writer uses, e.g. "thread3-12", so a lost or
// overwritten value shows up as a missing name.
std::u16string NameFor(const std::string& writer, int i) {
  return Utf8ToUtf16(writer + "-" + std::to_string(i));
}

// Creates the keys (several writers create the same ones at once) and writes one value
// per step; returns how many calls failed.
int WriteValues(IRegistry& registry, const std::string& writer) {
  // Failed creates and failed writes are counted together; every caller expects zero.
  int failures = 0;
  for (int i = 0; i < kValuesPerWriter; ++i) {
    HKEY key = nullptr;
    // CreateKeyEx opens the key when another writer made it first, so every racing writer must get
    // ERROR_SUCCESS either way.
    if (registry.CreateKeyEx(HKEY_CURRENT_USER, KeyFor(i), 0, KEY_ALL_ACCESS, &key, nullptr) !=
        ERROR_SUCCESS) {
      ++failures;
      // Without a key there is nothing to write into; the skipped value is also caught later by
      // the final count.
      continue;
    }
    // The stored value is the step number, which the final check compares against i.
    const DWORD value = static_cast<DWORD>(i);
    // Any nonzero LSTATUS counts as a failure; the size 4 is sizeof(DWORD).
    if (registry.SetValueEx(key, NameFor(writer, i), REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4))
      ++failures;
    // Every key this loop opened is closed, so 150 steps leave no handle open.
    registry.CloseKey(key);
  }
  return failures;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as raw bytes so two snapshots can be compared byte for byte.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  // trunc drops the old contents, so the file ends up exactly as long as bytes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Forks a child that runs `body` with a registry of its own on the machine, after one
// byte arrives on `start`; the child's exit status is body's result.
pid_t Spawn(int start, const std::function<int(IRegistry&)>& body) {
  // The parent gets a nonzero result and returns it at once; only the child, with pid 0, runs past
  // this line.
  const pid_t pid = fork();
  if (pid != 0) return pid;
  char go = 0;
  // The child blocks on the shared pipe until the parent writes; if the read ends without a byte,
  // exit status 3 makes the parent's check for status 0 fail.
  if (read(start, &go, 1) != 1) _exit(3);
  // The parent's connection is not touched here: a child opens its own.
  auto registry = OpenMachineRegistry(*Machine());
  // _exit ends the child without running exit handlers or static destructors copied from the
  // parent; the status keeps only the low 8 bits, enough for a failure count of at most 150.
  _exit(body(*registry));
}

int Wait(pid_t pid) {
  int status = 0;
  // A failed wait or a child ended by a signal gives -1, which never matches the expected 0.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(RegistryConcurrencyTest, EightThreadsAndTwoProcessesLoseNoValue) {
  Kavrel::Test::TempMachine machine;
  // One pipe serves both children: each reads one byte, so the two-byte write below releases both
  // at once.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // Children first: forking a process that already runs threads is not safe.
  std::vector<pid_t> children;
  // Spawn returns only in the parent, so this loop yields exactly two child pids.
  for (int p = 0; p < 2; ++p)
    children.push_back(
        Spawn(pipeFds[0], [p](IRegistry& r) { return WriteValues(r, "process" + std::to_string(p)); }));

  std::vector<std::thread> threads;
  // One slot per thread, each written only by its own thread, so no lock is needed; the slots are
  // read only after join.
  std::vector<int> failures(8, 0);
  // The threads share the process registry from Registry() and start writing at once; only the
  // children wait for the pipe.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back(
        [t, &failures] { failures[t] = WriteValues(*Registry(), "thread" + std::to_string(t)); });
  // Two bytes, one for each child.
  ASSERT_EQ(write(pipeFds[1], "go", 2), 2);
  // Threads are joined and children reaped before any result is read.
  for (auto& t : threads) t.join();
  for (pid_t pid : children) EXPECT_EQ(Wait(pid), 0);
  close(pipeFds[0]);
  close(pipeFds[1]);
  for (int f : failures) EXPECT_EQ(f, 0);

  std::vector<std::string> writers = {"process0", "process1"};
  for (int t = 0; t < 8; ++t) writers.push_back("thread" + std::to_string(t));
  // RegReadDword returns the fallback 0xFFFFFFFF for a missing or unreadable value, which never
  // equals a step number from 0 to 149.
  int found = 0;
  for (const auto& writer : writers)
    for (int i = 0; i < kValuesPerWriter; ++i)
      if (RegReadDword(HKEY_CURRENT_USER, KeyFor(i), NameFor(writer, i), 0xFFFFFFFF) == static_cast<DWORD>(i))
        ++found;
  EXPECT_EQ(found, static_cast<int>(writers.size()) * kValuesPerWriter);
  // Each key was created once, whoever came first.
  HKEY parent = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Kavrel\\Concurrency", 0, KEY_READ, &parent), 0);
  DWORD subKeys = 0;
  EXPECT_EQ(RegQueryInfoKeyW(parent, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // Five keys were created by ten racing writers; a key made twice by a race would push this count
  // above five.
  EXPECT_EQ(subKeys, static_cast<DWORD>(kKeys));
  RegCloseKey(parent);
}

TEST(RegistryConcurrencyTest, FirstUsersOfAFreshMachineSeedItOnce) {
  Kavrel::Test::TempMachine machine;
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // Returns 0 when ProductName exists with the byte size of u"Windows 10 Pro" including its
  // terminator (15 UTF-16 units, 30 bytes), 1 when the key cannot be opened, 2 otherwise.
  auto readProduct = [](IRegistry& r) {
    HKEY key = nullptr;
    if (r.OpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ,
                    &key))
      return 1;
    DWORD size = 0;
    // Null type and data pointers ask only for the value's size.
    const LSTATUS s = r.QueryValueEx(key, u"ProductName", nullptr, nullptr, &size);
    r.CloseKey(key);
    return s == ERROR_SUCCESS && size == sizeof(u"Windows 10 Pro") ? 0 : 2;
  };
  std::vector<pid_t> children;
  // Two processes, each with its own connection, race on the fresh machine.
  for (int p = 0; p < 2; ++p) children.push_back(Spawn(pipeFds[0], readProduct));
  std::vector<std::thread> threads;
  // -1 marks a thread that never stored a result, which fails the check below.
  std::vector<int> results(3, -1);
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] { results[t] = readProduct(*OpenMachineRegistry(*Machine())); });
  // The threads may already be running; only the children wait for this write.
  ASSERT_EQ(write(pipeFds[1], "go", 2), 2);
  for (auto& t : threads) t.join();
  for (pid_t pid : children) EXPECT_EQ(Wait(pid), 0);
  close(pipeFds[0]);
  close(pipeFds[1]);
  for (int r : results) EXPECT_EQ(r, 0);

  // One seed: the version key holds its values once, in the order they were written.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                          KEY_READ | KEY_WOW64_64KEY, &key),
            ERROR_SUCCESS);
  WCHAR name[64];
  DWORD cch = 64;
  // Values are enumerated in the order first written, so index 0 is the first value the seed
  // wrote.
  ASSERT_EQ(RegEnumValueW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, cch), u"ProductName");
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // More than ten values shows the whole seed is present, not just the value read above.
  EXPECT_GT(values, 10u);
  RegCloseKey(key);
}

// A registry.db that is not what it should be: every call fails with an error result and
// the file is left exactly as it was.
TEST(RegistryDamageTest, UnusableDatabasesGiveErrorResults) {
  // Each case damages the file its own way and lists the results a call on it may return;
  // ERROR_SUCCESS is in no list, so both the walk and the create must fail.
  const struct {
    const char* what;
    std::function<void(const fs::path&)> damage;
    std::vector<LSTATUS> accepted;
  } cases[] = {
      {"not a database", [](const fs::path& db) { WriteFile(db, std::string(8192, '\x5a')); }, {ERROR_BADDB}},
      {"another program's database",
       [](const fs::path& db) {
         // Builds a valid SQLite file with a table of its own, so the file opens as a database but
         // holds none of the registry's contents; return codes are ignored.
         sqlite3* raw = nullptr;
         sqlite3_open(db.c_str(), &raw);
         sqlite3_exec(raw, "CREATE TABLE notes(text); INSERT INTO notes VALUES('mine');", nullptr, nullptr,
                      nullptr);
         sqlite3_close(raw);
       },
       {ERROR_BADDB}},
      {"damaged pages",
       [](const fs::path& db) {
         {
           // A registry big enough to span many pages, closed so everything is in the file.
           auto registry = OpenMachineRegistry(*Machine());
           // Opened inside an inner block so the registry is destroyed, and its file closed,
           // before the bytes are read.
           HKEY key = nullptr;
           registry->CreateKeyEx(HKEY_CURRENT_USER, u"Software\\Kavrel\\Big", 0, KEY_ALL_ACCESS, &key,
                                 nullptr);
           // 400 subkeys with a 10-byte value each make the file larger than three 4096-byte
           // pages.
           for (int i = 0; i < 400; ++i) {
             HKEY sub = nullptr;
             registry->CreateKeyEx(key, Utf8ToUtf16("sub" + std::to_string(i)), 0, KEY_ALL_ACCESS, &sub,
                                   nullptr);
             registry->SetValueEx(sub, u"v", REG_BINARY, reinterpret_cast<const BYTE*>("0123456789"), 10);
             registry->CloseKey(sub);
           }
           registry->CloseKey(key);
         }
         std::string bytes = ReadFile(db);
         // Keeps the first three 4096-byte pages and overwrites every later byte with the low byte
         // of i * 131, a pattern that changes from byte to byte.
         for (size_t i = 3 * 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131);
         WriteFile(db, bytes);
       },
       {ERROR_BADDB}},
      {"truncated",
       [](const fs::path& db) {
         {
           auto registry = OpenMachineRegistry(*Machine());
           HKEY key = nullptr;
           registry->CreateKeyEx(HKEY_CURRENT_USER, u"Software\\Kavrel\\Big", 0, KEY_ALL_ACCESS, &key,
                                 nullptr);
           registry->CloseKey(key);
         }
         // Cuts the file to a third of its size; a read past the new end may also come back as
         // ERROR_CANTREAD, so this case accepts both.
         fs::resize_file(db, fs::file_size(db) / 3);
       },
       {ERROR_BADDB, ERROR_CANTREAD}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh machine for each case, so one case's damage never reaches the next.
    Kavrel::Test::TempMachine machine;
    SetElevatedForTesting(true);
    const fs::path db = machine.Machine().RegistryFile();
    c.damage(db);
    // Removes the SQLite write-ahead log and shared-memory files left by the damage step, so the
    // database opened below is the damaged main file alone and nothing from a log is replayed into
    // it.
    fs::remove(db.string() + "-wal");
    fs::remove(db.string() + "-shm");
    // Snapshot taken after damage and cleanup; the file must still match it once the registry is
    // closed.
    const std::string before = ReadFile(db);

    auto registry = OpenMachineRegistry(machine.Machine());
    auto accepted = [&](LSTATUS s) {
      return std::find(c.accepted.begin(), c.accepted.end(), s) != c.accepted.end();
    };
    // Walk everything there is, then try to write.
    std::function<LSTATUS(HKEY, int)> walk = [&](HKEY key, int depth) -> LSTATUS {
      WCHAR name[300];
      for (DWORD i = 0;; ++i) {
        DWORD cch = 300;
        LSTATUS s = registry->EnumKeyEx(key, i, name, &cch);
        if (s == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (s) return s;
        HKEY sub = nullptr;
        if ((s = registry->OpenKeyEx(key, WStringView(name, cch), 0, KEY_READ, &sub))) return s;
        BYTE data[64];
        DWORD size = sizeof(data), type = 0;
        WCHAR value[64];
        DWORD valueChars = 64;
        // Only the first value is read; a value longer than 64 bytes would return ERROR_MORE_DATA,
        // which ends the walk like any other error.
        s = registry->EnumValue(sub, 0, value, &valueChars, &type, data, &size);
        // Recursion stops below depth 6, so the walk stays bounded whatever the tree holds.
        if (!s || s == ERROR_NO_MORE_ITEMS) s = depth < 6 ? walk(sub, depth + 1) : ERROR_SUCCESS;
        // The subkey is closed before its result is returned, whether it failed or not.
        registry->CloseKey(sub);
        if (s) return s;
      }
    };
    EXPECT_PRED1(accepted, walk(HKEY_USERS, 0));
    // A sentinel handle, so a failing create is seen to leave it alone or replace it; the key is
    // closed only on success.
    HKEY key = reinterpret_cast<HKEY>(std::uintptr_t{0xdeadbeef});
    const LSTATUS create =
        registry->CreateKeyEx(HKEY_CURRENT_USER, u"Software\\New", 0, KEY_ALL_ACCESS, &key, nullptr);
    EXPECT_PRED1(accepted, create);
    if (create == ERROR_SUCCESS) registry->CloseKey(key);
    // The registry is destroyed before the comparison so its connection is closed and anything it
    // might write has reached the file.
    registry.reset();
    EXPECT_TRUE(ReadFile(db) == before) << "the damaged file was changed";
    // Resets the elevation override so later cases and tests start from the default.
    SetElevatedForTesting(std::nullopt);
  }
}

TEST(RegistryDamageTest, ALockedDatabaseFailsWritesUntilTheLockGoes) {
  Kavrel::Test::TempMachine machine;
  auto registry = OpenMachineRegistry(machine.Machine(), RegistryOptions{100});
  HKEY key = nullptr;
  ASSERT_EQ(registry->CreateKeyEx(HKEY_CURRENT_USER, u"Software\\Kavrel", 0, KEY_ALL_ACCESS, &key, nullptr),
            0);
  const DWORD one = 1;
  // A value written before the lock, used below to show that reads still work.
  ASSERT_EQ(registry->SetValueEx(key, u"before", REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), 0);

  // Another process holds the write lock.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(machine.Machine().RegistryFile().c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the database's write lock at once on a separate SQLite connection and
  // holds it until ROLLBACK.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The write is refused with ERROR_CANTWRITE rather than hanging on the lock.
  EXPECT_EQ(registry->SetValueEx(key, u"during", REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
            ERROR_CANTWRITE);
  HKEY created = nullptr;
  EXPECT_EQ(registry->CreateKeyEx(key, u"Sub", 0, KEY_ALL_ACCESS, &created, nullptr), ERROR_CANTWRITE);
  // Readers are not blocked by a writer.
  DWORD size = 0;
  EXPECT_EQ(registry->QueryValueEx(key, u"before", nullptr, nullptr, &size), ERROR_SUCCESS);
  // The refused write left nothing behind.
  EXPECT_EQ(registry->QueryValueEx(key, u"during", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);

  // Rolling back releases the lock; the same two calls then succeed.
  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(registry->SetValueEx(key, u"during", REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
            ERROR_SUCCESS);
  EXPECT_EQ(registry->CreateKeyEx(key, u"Sub", 0, KEY_ALL_ACCESS, &created, nullptr), ERROR_SUCCESS);
  registry->CloseKey(created);
  registry->CloseKey(key);
}

TEST(RegistryDamageTest, AThreadWithAWaitLimitFailsSoonInsteadOfWaitingOutTheLock) {
  Kavrel::Test::TempMachine machine;  // the registry's own time-out: 30 s
  ASSERT_EQ(RegWriteDword(HKEY_CURRENT_USER, u"Software\\Kavrel", u"before", 1), ERROR_SUCCESS);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(machine.Machine().RegistryFile().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  // The limit applies only to the calling thread and caps how long its registry calls wait for the
  // lock.
  SetThreadRegistryWaitLimit(std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  // Fails once the 100 ms limit runs out.
  EXPECT_EQ(RegWriteDword(HKEY_CURRENT_USER, u"Software\\Kavrel", u"during", 1), ERROR_CANTWRITE);
  // Far from the 30 s the registry would otherwise wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // Other threads keep the registry's own time-out.
  std::thread([] { EXPECT_FALSE(ThreadRegistryWaitLimit()); }).join();
  // Clears the limit so this thread goes back to the registry's own time-out.
  SetThreadRegistryWaitLimit(std::nullopt);

  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  // With the lock gone the same write succeeds.
  EXPECT_EQ(RegWriteDword(HKEY_CURRENT_USER, u"Software\\Kavrel", u"during", 1), ERROR_SUCCESS);
}

TEST(RegistryConcurrencyTest, AKeyRemadeByAnotherProcessIsSeenAtOnce) {
  Kavrel::Test::TempMachine machine;
  auto mine = OpenMachineRegistry(machine.Machine());
  auto other = OpenMachineRegistry(machine.Machine());  // a connection of its own, as another process has
  // ASSERT inside a lambda that returns void ends only the lambda, with the failure recorded for
  // the test.
  auto write = [](IRegistry& r, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(r.CreateKeyEx(HKEY_CURRENT_USER, u"Software\\Kavrel\\Remade", 0, KEY_ALL_ACCESS, &key, nullptr),
              0);
    ASSERT_EQ(r.SetValueEx(key, u"v", REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), 0);
    r.CloseKey(key);
  };
  auto read = [](IRegistry& r) {
    HKEY key = nullptr;
    DWORD value = 0, size = 4;
    // 0 means the key is missing and 0xDEAD that the key opened but the value could not be read;
    // no value written here (1 to 4) equals either.
    if (r.OpenKeyEx(HKEY_CURRENT_USER, u"Software\\Kavrel\\Remade", 0, KEY_READ, &key)) return DWORD{0};
    const LSTATUS s = r.QueryValueEx(key, u"v", nullptr, reinterpret_cast<BYTE*>(&value), &size);
    r.CloseKey(key);
    return s == ERROR_SUCCESS ? value : DWORD{0xDEAD};
  };
  write(*mine, 1);
  EXPECT_EQ(read(*mine), 1u);
  // Rounds 2, 3 and 4: each deletes the key through one connection and recreates it with the round
  // number.
  for (DWORD round = 2; round < 5; ++round) {
    ASSERT_EQ(other->DeleteTree(HKEY_CURRENT_USER, u"Software\\Kavrel\\Remade"), 0);
    // The other connection's delete must be visible to this one at once.
    EXPECT_EQ(read(*mine), 0u);  // gone
    write(*other, round);
    EXPECT_EQ(read(*mine), round);  // the new key, not the old one's remains
  }
}

TEST(RegistryMachineTest, TheProcessRegistryFollowsTheMachine) {
  HKEY key = nullptr;
  {
    // The first machine lives only in this block and is gone when the block ends.
    Kavrel::Test::TempMachine first;
    ASSERT_EQ(RegWriteDword(HKEY_CURRENT_USER, u"Software\\Kavrel", u"where", 1), ERROR_SUCCESS);
    // This handle outlives the machine it was opened on.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Kavrel", 0, KEY_READ, &key), ERROR_SUCCESS);
  }
  // The second machine is 32-bit.
  Kavrel::Test::TempMachine second(WindowsArch::X86);
  // The value written on the first machine is absent, so the fallback 0 comes back.
  EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, u"Software\\Kavrel", u"where", 0), 0u);
  // A handle of the old machine's registry means nothing here.
  EXPECT_EQ(RegQueryValueExW(key, u"where", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
  // The architecture value shows the process registry now belongs to the second, 32-bit machine.
  EXPECT_EQ(
      RegReadString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                    u"PROCESSOR_ARCHITECTURE", u""),
      u"x86");
}

}  // namespace
