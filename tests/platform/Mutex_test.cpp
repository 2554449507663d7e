// Named mutexes: Windows' results, ownership rules, the session namespace of the machine
// root, and what happens across processes, including a holder that is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include "platform/kernel/Handles.h"
#include "platform/kernel/Mutex.h"
#include "platform/kernel/Text.h"
#include "support/TempMachine.h"

// Passed to posix_spawn so the child starts with this process's environment.
extern char** environ;

using namespace Kavrel::Platform;

namespace {

// One fixed name, so a test and the children it starts open the same mutex.
constexpr const WCHAR* kInstanceName = u"{FDE57A5B-CBC5-48AC-A8D5-CA2E02212E81}";

// The child program, started with a pipe on its standard input and output.
class Child {
 public:
  // Two pipes: in carries the child's standard input and out its standard output.
  Child(const std::string& mode, const WString& name) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // In the child, the read end of in becomes descriptor 0 and the write end of out becomes
    // descriptor 1. The parent's ends are closed there so the child does not keep the pipes open.
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const std::string utf8 = Utf16ToUtf8(name);
    const char* argv[] = {KAVREL_PLATFORM_CHILD, mode.c_str(), utf8.c_str(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, KAVREL_PLATFORM_CHILD, &fa, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    // The parent closes the child's ends. Otherwise reading stdout_ would never see end of file,
    // and the child would never see its input close.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  // Closing stdin_ first lets a holding child end before waitpid waits for it. After Kill or
  // Finish, pid_ is -1 and nothing is waited on.
  ~Child() {
    if (stdin_ >= 0) close(stdin_);
    close(stdout_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  // The first line the child prints.
  std::string Line() {
    std::string line;
    char c;
    while (read(stdout_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  void Kill() {
    // waitpid reaps the child, so its handles are gone before the caller goes on. Setting pid_ to
    // -1 keeps the destructor from waiting again.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Lets a holding child end normally (it closes its handle first).
  int Finish() {
    // Closing the input is the signal to finish. The child's exit status is returned, or -1 if it
    // did not exit normally.
    close(stdin_);
    stdin_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

// Starts a "try-mutex" child and returns its first line, "created" or "exists". The child is
// reaped when it leaves scope.
std::string TryInChild(const WString& name) {
  Child child("try-mutex", name);
  return child.Line();
}

}  // namespace

TEST(Mutex, CreateReportsWhetherTheObjectExisted) {
  Kavrel::Test::TempMachine machine;
  // A stale error value proves that a successful create sets ERROR_SUCCESS itself.
  SetLastError(1234);
  HANDLE first = CreateMutexW(nullptr, TRUE_, kInstanceName);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // Asking for initial ownership again on an existing object adds no second ownership. A single
  // ReleaseMutex below is enough to free it for the other thread.
  HANDLE second = CreateMutexW(nullptr, TRUE_, kInstanceName);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_NE(first, second);
  // Names are case-sensitive.
  HANDLE lower = CreateMutexW(nullptr, FALSE_, u"{fde57a5b-cbc5-48ac-a8d5-ca2e02212e81}");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // One object: owned by this thread through the first handle, so another thread
  // cannot take it through the second.
  auto other = std::async(std::launch::async, [&] { return WaitForSingleObject(second, 50); });
  EXPECT_EQ(other.get(), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(ReleaseMutex(first));
  // Takes the mutex through the second handle and releases it, leaving it unowned before the
  // handles close.
  auto after = std::async(std::launch::async, [&] {
    const DWORD r = WaitForSingleObject(second, INFINITE);
    ReleaseMutex(second);
    return r;
  });
  EXPECT_EQ(after.get(), WAIT_OBJECT_0);
  for (HANDLE h : {first, second, lower}) EXPECT_TRUE(CloseHandle(h));
  // Every handle closed: the object is gone, the name is new again.
  HANDLE again = CreateMutexW(nullptr, FALSE_, kInstanceName);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(again);
}

TEST(Mutex, OwnershipIsPerThreadAndRecursive) {
  Kavrel::Test::TempMachine machine;
  // Runs once unnamed and once named; both must keep the same rules.
  for (const WCHAR* name : {static_cast<const WCHAR*>(nullptr), u"Recursive"}) {
    HANDLE h = CreateMutexW(nullptr, FALSE_, name);
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(ReleaseMutex(h)) << "nobody owns it yet";
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    // Two waits by the owner bring the count to 2, so one release below still leaves it owned.
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    bool releasedByOther = true;
    DWORD otherError = 0;
    // Joined before the checks, so the other thread's result and error are read after it wrote
    // them.
    std::thread([&] {
      releasedByOther = ReleaseMutex(h);
      otherError = GetLastError();
    }).join();
    EXPECT_FALSE(releasedByOther);
    EXPECT_EQ(otherError, ERROR_NOT_OWNER);
    EXPECT_TRUE(ReleaseMutex(h));
    // Still owned once more.
    EXPECT_EQ(std::async(std::launch::async, [&] { return WaitForSingleObject(h, 20); }).get(),
              static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(ReleaseMutex(h));
    // The count is back at 0, so a third release fails.
    EXPECT_FALSE(ReleaseMutex(h));
    CloseHandle(h);
  }
}

TEST(Mutex, AThreadThatEndsOwningItAbandonsIt) {
  Kavrel::Test::TempMachine machine;
  HANDLE h = CreateMutexW(nullptr, FALSE_, u"Abandoned");
  // The thread exits while still owning the mutex.
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0); }).join();
  EXPECT_EQ(WaitForSingleObject(h, INFINITE), static_cast<DWORD>(WAIT_ABANDONED));
  EXPECT_TRUE(ReleaseMutex(h)) << "an abandoned mutex is owned by the thread that got it";
  CloseHandle(h);
}

TEST(Mutex, BadNamesAndMissingObjects) {
  Kavrel::Test::TempMachine machine;
  struct Case {
    WString name;
    DWORD error;
  };
  for (const Case& c : {Case{u"a\\b", ERROR_PATH_NOT_FOUND}, Case{u"Session\\1\\x", ERROR_PATH_NOT_FOUND},
                        Case{WString(MAX_PATH + 1, u'x'), ERROR_FILENAME_EXCED_RANGE}}) {
    // Cleared so that each error is known to come from this call.
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE_, c.name.c_str()), nullptr) << Utf16ToUtf8(c.name);
    EXPECT_EQ(GetLastError(), c.error) << Utf16ToUtf8(c.name);
  }
  // Namespace prefixes are accepted; Local\ is the session itself.
  HANDLE local = CreateMutexW(nullptr, FALSE_, u"Local\\Same");
  HANDLE plain = CreateMutexW(nullptr, FALSE_, u"Same");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE global = CreateMutexW(nullptr, FALSE_, u"Global\\Same");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE_, u"NeverCreated"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE_, u"Same");
  EXPECT_NE(opened, nullptr);
  for (HANDLE h : {local, plain, global, opened}) CloseHandle(h);
}

TEST(Mutex, EachMachineRootIsItsOwnSession) {
  Kavrel::Test::TempMachine first;
  HANDLE a = CreateMutexW(nullptr, TRUE_, kInstanceName);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  {
    Kavrel::Test::TempMachine second;
    // The child runs under the second machine root, so it creates a fresh object instead of seeing
    // the one held here.
    EXPECT_EQ(TryInChild(kInstanceName), "created") << "another machine root does not see it";
  }
  CloseHandle(a);
}

TEST(Mutex, ProcessesShareTheSessionNamespace) {
  Kavrel::Test::TempMachine machine;
  HANDLE mine = CreateMutexW(nullptr, TRUE_, kInstanceName);
  ASSERT_NE(mine, nullptr);
  // While this process holds a handle, the child finds the name. Once it is closed, the object is
  // gone and the child creates it anew.
  EXPECT_EQ(TryInChild(kInstanceName), "exists");
  CloseHandle(mine);
  EXPECT_EQ(TryInChild(kInstanceName), "created");

  Child holder("hold-mutex", kInstanceName);
  ASSERT_EQ(holder.Line(), "created");
  // The holder owns the mutex, so this create neither owns it nor can take it within 30 ms.
  HANDLE h = CreateMutexW(nullptr, TRUE_, kInstanceName);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(h, 30), static_cast<DWORD>(WAIT_TIMEOUT)) << "owned by the other process";
  // Finish returns the child's exit status, which must be 0.
  EXPECT_EQ(holder.Finish(), 0);
  // Released and closed normally: not abandoned.
  EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
  ReleaseMutex(h);
  CloseHandle(h);
}

TEST(Mutex, AKilledHolderNeverBlocksTheNextStart) {
  Kavrel::Test::TempMachine machine;
  {
    Child holder("hold-mutex", kInstanceName);
    ASSERT_EQ(holder.Line(), "created");
    EXPECT_EQ(TryInChild(kInstanceName), "exists");
    // After the kill no handle is open anywhere, so the object ends with the process.
    holder.Kill();
  }
  EXPECT_EQ(TryInChild(kInstanceName), "created");
  HANDLE h = CreateMutexW(nullptr, TRUE_, kInstanceName);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // TRUE_ on a new object plus this wait make the count 2, hence the two releases below.
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0) << "a new object is not abandoned";
  ReleaseMutex(h);
  ReleaseMutex(h);
  CloseHandle(h);

  // While we keep a handle, the killed owner's mutex is ours, abandoned.
  Child holder("hold-mutex", u"Shared");
  ASSERT_EQ(holder.Line(), "created");
  // This handle keeps the object alive past the holder's death, so the wait below finds the
  // ownership abandoned.
  HANDLE shared = CreateMutexW(nullptr, FALSE_, u"Shared");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  holder.Kill();
  EXPECT_EQ(WaitForSingleObject(shared, INFINITE), static_cast<DWORD>(WAIT_ABANDONED));
  EXPECT_TRUE(ReleaseMutex(shared));
  CloseHandle(shared);
}
