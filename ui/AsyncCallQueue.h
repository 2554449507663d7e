// The one first-in first-out queue of asynchronous script calls (asyncallc) and its
// serial worker, shared by the whole process: items run one at a time, in the order they
// were queued. The worker exists only while there are items: it is started when an item
// arrives and none runs, and it ends when it finds the queue empty.
#pragma once

#include <deque>
#include <mutex>

#include "ui/IThreadParameter.h"

namespace Kavrel::UI {

class AsyncCallQueue {
 public:
  static AsyncCallQueue& Instance();

  // Takes the item; it is run and released on the worker.
  void Enqueue(Model::IThreadParameter* item);

  // At most this many asyncalld calls run at once; the rest wait their turn, so that a
  // page (or anything that reaches the bridge) cannot start threads without end.
  static constexpr int kMaxOwnThreads = 16;

  // Runs an item on a thread of its own (asyncalld), then releases it; when
  // kMaxOwnThreads already run, it starts as soon as one of them ends.
  static void RunOnOwnThread(Model::IThreadParameter* item);

 private:
  void WorkerLoop();
  void StartOwnThread(Model::IThreadParameter* item);

  std::mutex lock_;  // guards items_, workerRunning_, waiting_ and ownThreads_
  std::deque<Model::IThreadParameter*> items_;
  bool workerRunning_ = false;
  std::deque<Model::IThreadParameter*> waiting_;  // asyncalld calls beyond the limit
  int ownThreads_ = 0;
};

}  // namespace Kavrel::UI
