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
  std::thread([item] {
    item->Run();
    item->Release();
  }).detach();
}

}  // namespace Kavrel::UI
