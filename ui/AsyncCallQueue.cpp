#include "ui/AsyncCallQueue.h"

#include <thread>

namespace Kavrel::UI {

AsyncCallQueue& AsyncCallQueue::Instance() {
  // Never destroyed: a worker may still be finishing while the process exits.
  static auto* queue = new AsyncCallQueue();
  return *queue;
}

void AsyncCallQueue::Enqueue(Model::IThreadParameter* item) {
  if (!item) return;
  std::lock_guard guard(lock_);
  items_.push_back(item);
  if (workerRunning_) return;
  workerRunning_ = true;
  std::thread([this] { WorkerLoop(); }).detach();
}

void AsyncCallQueue::WorkerLoop() {
  // COM needs no per-thread set-up here; the worker is where the apartment would be.
  for (;;) {
    Model::IThreadParameter* item = nullptr;
    {
      // Taking the next item and giving up the worker happen in one lock hold, so an
      // item queued meanwhile either is taken here or starts a new worker.
      std::lock_guard guard(lock_);
      if (items_.empty()) {
        workerRunning_ = false;
        return;
      }
      item = items_.front();
      items_.pop_front();
    }
    item->Run();
    item->Release();
  }
}

void AsyncCallQueue::RunOnOwnThread(Model::IThreadParameter* item) {
  if (!item) return;
  AsyncCallQueue& queue = Instance();
  {
    std::lock_guard guard(queue.lock_);
    if (queue.ownThreads_ >= kMaxOwnThreads) {
      queue.waiting_.push_back(item);
      return;
    }
    ++queue.ownThreads_;
  }
  queue.StartOwnThread(item);
}

void AsyncCallQueue::StartOwnThread(Model::IThreadParameter* item) {
  std::thread([this, item] {
    // The thread goes on with the calls that waited for a free place.
    for (Model::IThreadParameter* next = item; next;) {
      next->Run();
      next->Release();
      std::lock_guard guard(lock_);
      next = nullptr;
      if (!waiting_.empty()) {
        next = waiting_.front();
        waiting_.pop_front();
      } else {
        --ownThreads_;
      }
    }
  }).detach();
}

}  // namespace Kavrel::UI
