/*
 * Exercises both paths of AsyncCallQueue: the shared queue behind Instance().Enqueue, which must
 * run items one at a time in the order given and never drop one queued just as its worker ends,
 * and RunOnOwnThread, which runs items on threads of their own up to kMaxOwnThreads at once. Work
 * is handed over as Item objects, which forward Run to a lambda and delete themselves in Release,
 * so each is created with new. Done is a counter guarded by a mutex and condition variable; every
 * test blocks on it with a time limit, so a lost or stuck item fails the test instead of hanging
 * it.
 */
#include "ui/AsyncCallQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Kavrel::UI {
namespace {

class Item final : public Model::IThreadParameter {
 public:
  explicit Item(std::function<void()> run) : run_(std::move(run)) {}
  void Run() override { run_(); }
  // Deletes itself, so an Item must never live on the stack.
  void Release() override { delete this; }

 private:
  std::function<void()> run_;
};

// Counts finished items and lets a test wait for a number of them.
class Done {
 public:
  void Add() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  // Returns false if the limit passes first; the predicate form also covers a count already
  // reached before the wait and spurious wakeups.
  bool WaitFor(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

TEST(AsyncCallQueue, RunsItemsOneAtATimeInQueueOrder) {
  constexpr int kItems = 200;
  std::mutex orderLock;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  Done done;
  for (int i = 0; i < kItems; ++i) {
    AsyncCallQueue::Instance().Enqueue(new Item([&, i] {
      // fetch_add returns the earlier count, so a nonzero value means another item was inside this
      // body at the same moment.
      if (running.fetch_add(1) != 0) overlapped = true;
      // Items 0, 50, 100 and 150 sleep 2 ms, widening the window in which a second worker could
      // overlap or overtake them.
      if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      {
        std::lock_guard lock(orderLock);
        order.push_back(i);
      }
      running.fetch_sub(1);
      done.Add();
    }));
  }
  ASSERT_TRUE(done.WaitFor(kItems));
  EXPECT_FALSE(overlapped);
  std::vector<int> expected(kItems);
  for (int i = 0; i < kItems; ++i) expected[i] = i;
  // Order is checked only after all 200 finished, against 0..199.
  EXPECT_EQ(order, expected);
}

// Each item is queued just as the worker runs out of work and is about to end; none may
// be left behind.
TEST(AsyncCallQueue, AnItemQueuedWhileTheWorkerEndsStillRuns) {
  constexpr int kRounds = 3000;
  Done done;
  for (int i = 0; i < kRounds; ++i) {
    // A fresh flag each round; waiting for done to reach i + 1 below means the lambda has finished
    // with it before the next round destroys it.
    std::atomic<bool> ran{false};
    AsyncCallQueue::Instance().Enqueue(new Item([&] {
      ran = true;
      done.Add();
    }));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ran && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    ASSERT_TRUE(ran) << "item " << i << " never ran";
    // Vary the moment: the worker is between finishing the item and finding the queue
    // empty, or leaving, or gone.
    const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds((i % 64) * 200);
    // Busy wait of (i % 64) * 200 ns, from 0 up to 12600 ns at i = 63, so the next Enqueue lands
    // at many points of the worker's exit; sleeping would be far too coarse.
    while (std::chrono::steady_clock::now() < until) {
    }
    ASSERT_TRUE(done.WaitFor(i + 1));
  }
  // After the last round the queue must still accept and run one more item.
  AsyncCallQueue::Instance().Enqueue(new Item([&] { done.Add(); }));
  EXPECT_TRUE(done.WaitFor(kRounds + 1));
}

// Had the two items run one after the other, the first would time out after 10 s without counting,
// and the final wait would fail.
TEST(AsyncCallQueue, DetachedItemsRunOnThreadsOfTheirOwn) {
  // Each waits for the other: they finish only when they run at the same time.
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  Done done;
  for (int i = 0; i < 2; ++i) {
    AsyncCallQueue::RunOnOwnThread(new Item([&] {
      std::unique_lock lock(mutex);
      ++arrived;
      changed.notify_all();
      // Counts only if both arrived within the limit.
      if (changed.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == 2; })) done.Add();
    }));
  }
  EXPECT_TRUE(done.WaitFor(2));
}

TEST(AsyncCallQueue, DetachedItemsBeyondTheLimitWaitForAFreeThread) {
  // Eight more items than may run at once, so some must wait.
  constexpr int kItems = AsyncCallQueue::kMaxOwnThreads + 8;
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0, most = 0;
  bool release = false;
  Done done;
  for (int i = 0; i < kItems; ++i) {
    AsyncCallQueue::RunOnOwnThread(new Item([&] {
      std::unique_lock lock(mutex);
      // most keeps the highest number of items seen running together.
      most = std::max(most, ++running);
      changed.notify_all();
      // Holds each item while releasing the mutex, so others can enter and raise running.
      changed.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
      --running;
      done.Add();
    }));
  }
  {
    std::unique_lock lock(mutex);
    // Release happens only once exactly the limit is running; if it never gets there, the wait
    // fails after 10 s.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return running == AsyncCallQueue::kMaxOwnThreads; }));
    release = true;
    changed.notify_all();
  }
  EXPECT_TRUE(done.WaitFor(kItems));
  // Equality shows both that the limit was reached and that it was never passed.
  EXPECT_EQ(most, AsyncCallQueue::kMaxOwnThreads);
}

}  // namespace
}  // namespace Kavrel::UI
