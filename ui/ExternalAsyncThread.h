// One asynchronous script call (asyncallc or asyncalld) on its way to a worker thread:
// the command and its arguments, copied, and the page callback that gets the result.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "ui/BridgeMessages.h"
#include "ui/IThreadParameter.h"

namespace Kavrel::UI {
class CBSDialog;
}

namespace Kavrel::Model {

class ExternalAsyncThread final : public IThreadParameter {
 public:
  // queued: 1 for asyncallc (the serial worker), 0 for asyncalld (a thread of its own).
  ExternalAsyncThread(int queued, std::shared_ptr<UI::CBSDialog> dialog, std::optional<std::int64_t> callback,
                      Variant name, UI::ScriptArgs args);

  // Runs the command through the dialog's command handler, then hands the result (or
  // VT_EMPTY without a handler) to the callback.
  void Run() override;
  void Release() override;

  int Queued() const { return queued_; }

 private:
  ~ExternalAsyncThread() override = default;

  int queued_;
  std::shared_ptr<UI::CBSDialog> dialog_;
  std::optional<std::int64_t> callback_;
  Variant name_;
  UI::ScriptArgs args_;
};

}  // namespace Kavrel::Model
