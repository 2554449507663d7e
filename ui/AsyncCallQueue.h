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

  // Runs an item on a thread of its own (asyncalld), then releases it.
  static void RunOnOwnThread(Model::IThreadParameter* item);

 private:
  void WorkerLoop();

  std::mutex lock_;  // guards items_ and workerRunning_
  std::deque<Model::IThreadParameter*> items_;
  bool workerRunning_ = false;
};

}  // namespace Kavrel::UI
