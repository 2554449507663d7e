// Replacing a process-wide service while other threads use it.
#include "platform/kernel/ServiceHolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/kernel/MachineRoot.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryValues.h"
#include "support/TempMachine.h"

namespace Kavrel::Platform {
namespace {

// Each instance increments the atomic it is given on construction and decrements it on
// destruction, so a test can read from that counter whether an instance still exists. Value always
// returns 42, so any live instance answers alike.
struct Counter {
  explicit Counter(std::atomic<int>* alive) : alive_(alive) { ++*alive_; }
  ~Counter() { --*alive_; }
  int Value() const { return 42; }
  std::atomic<int>* alive_;
};

// g_made counts factory calls, which shows whether the holder built a new default. g_alive counts
// default instances that are still alive.
std::atomic<int> g_made{0};
std::atomic<int> g_alive{0};
std::shared_ptr<Counter> MakeCounter() {
  ++g_made;
  return std::make_shared<Counter>(&g_alive);
}
unsigned g_generation = 0;
unsigned Generation() { return g_generation; }

TEST(ServiceHolderTest, AReplacedInstanceLivesUntilItsLastCallerLetsGo) {
  ServiceHolder<Counter> holder(&MakeCounter, &Generation);
  const std::shared_ptr<Counter> inUse = holder.Get();
  // A second Get hands back the same pointer, so the factory has not run again.
  EXPECT_EQ(holder.Get(), inUse);  // made once

  std::atomic<int> substituteAlive{0};
  holder.Substitute(std::make_shared<Counter>(&substituteAlive));
  const std::shared_ptr<Counter> substitute = holder.Get();
  holder.Substitute(nullptr);  // back to the default; the caller still holds the substitute
  // The count is still 1 after Substitute(nullptr) because `substitute` keeps its own reference.
  EXPECT_EQ(substituteAlive, 1);
  EXPECT_EQ(substitute->Value(), 42);
  EXPECT_EQ(holder.Get(), inUse);

  // A new generation makes the default again; the old one stays with its caller.
  const int made = g_made;
  ++g_generation;
  const std::shared_ptr<Counter> fresh = holder.Get();
  EXPECT_NE(fresh, inUse);
  // Exactly one more factory call happened, triggered by the generation change.
  EXPECT_EQ(g_made, made + 1);
  EXPECT_EQ(inUse->Value(), 42);
}

TEST(ServiceHolderTest, TheRegistryCanBeReplacedWhileThreadsReadIt) {
  Kavrel::Test::TempMachine first;
  ASSERT_EQ(RegWriteDword(HKEY_CURRENT_USER, u"Software\\KavrelHolder", u"Which", 1), ERROR_SUCCESS);
  Kavrel::Test::TempMachine second;  // now the process's machine
  ASSERT_EQ(RegWriteDword(HKEY_CURRENT_USER, u"Software\\KavrelHolder", u"Which", 2), ERROR_SUCCESS);
  const std::shared_ptr<IRegistry> firstRegistry = OpenMachineRegistry(first.Machine());

  // Any read that returns neither machine's value is counted in `wrong`. A missing value yields
  // the default 0, which also counts.
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!done) {
        const DWORD which = RegReadDword(HKEY_CURRENT_USER, u"Software\\KavrelHolder", u"Which", 0);
        if (which != 1 && which != 2) ++wrong;
      }
    });
  }
  // Odd rounds install the first machine's registry and even rounds clear the substitute. Rounds
  // 0, 50, 100 and 150 also reopen the second machine, so readers see both kinds of swap mid-read.
  for (int round = 0; round < 200; ++round) {
    SetRegistry(round % 2 ? firstRegistry : nullptr);  // a substitute, then the machine's own again
    if (round % 50 == 0) SetMachine(std::shared_ptr<MachineRoot>(MachineRoot::Open(second.Root())));
  }
  done = true;
  for (std::thread& t : readers) t.join();
  // The substitute is cleared only after every reader has joined, so later tests read the
  // machine's own registry.
  SetRegistry(nullptr);
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace Kavrel::Platform
