/*
 * Carries one copied script command to a worker thread and hands its result to the page callback
 * once it has run. The shared pointer keeps the dialog alive until Release deletes the item.
 */
#include "ui/ExternalAsyncThread.h"

#include "ui/CBSDialog.h"

namespace Kavrel::Model {

ExternalAsyncThread::ExternalAsyncThread(int queued, std::shared_ptr<UI::CBSDialog> dialog,
                                         std::optional<std::int64_t> callback, Variant name,
                                         UI::ScriptArgs args)
    : queued_(queued),
      dialog_(std::move(dialog)),
      callback_(callback),
      name_(std::move(name)),
      args_(std::move(args)) {}

void ExternalAsyncThread::Run() {
  Variant result;
  if (UI::CommandHandler handler = dialog_->Handler())
    result = handler(dialog_.get(), &name_, &args_[0], &args_[1], &args_[2], &args_[3]);
  if (callback_) dialog_->InvokeCallback(*callback_, result);
}

// The destructor is private, so the item can only be deleted through Release.
void ExternalAsyncThread::Release() { delete this; }

}  // namespace Kavrel::Model
