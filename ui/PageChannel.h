// The page side of the script bridge: synchronous calls (callc) as steps, native calls
// to page functions, callbacks of asynchronous calls and the event stream. Thread-safe;
// the HTTP server calls it from its worker threads, native code from any thread.
//
// Routing of native calls to the page:
//  - while a callc command runs, the page is blocked in its synchronous request, so page
//    calls (from any thread) travel as steps of that callc; calls already written to
//    the stream but not yet answered are sent again as steps, and the page drops the
//    duplicate by id;
//  - otherwise they go to the most recently opened event stream;
//  - with neither, a page call fails at once with DISP_E_UNKNOWNNAME, as a missing page
//    function does.
// Callbacks of asynchronous calls wait until no callc command runs.
// When the page's stream closes (or a stream of another page load replaces it), every
// call waiting for that page is released with E_ABORT.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/BridgeMessages.h"

namespace Kavrel::UI {

// HRESULTs of script calls (as the script engine reports them).
constexpr Platform::HRESULT DISP_E_UNKNOWNNAME = static_cast<Platform::HRESULT>(0x80020006u);
constexpr Platform::HRESULT DISP_E_EXCEPTION = static_cast<Platform::HRESULT>(0x80020009u);

// The thread that runs synchronous commands and page calls: the dialog's window thread.
class IUiThread {
 public:
  virtual ~IUiThread() = default;
  virtual bool IsCurrent() const = 0;
  // Runs `task` on the UI thread soon; false when that thread can take no more work.
  virtual bool Post(std::function<void()> task) = 0;
  // On the UI thread: keeps serving its messages and posted tasks until ready() holds.
  // ready() is checked again after each message, and after every Wake().
  virtual void WaitUntil(const std::function<bool()>& ready) = 0;
  // From any thread: makes a WaitUntil look at its condition again.
  virtual void Wake() = 0;
};

class PageChannel : public std::enable_shared_from_this<PageChannel> {
 public:
  using CommandRunner = std::function<Variant(const Variant& name, const ScriptArgs& args)>;

  // `runCommand` runs on the UI thread for each callc.
  PageChannel(IUiThread& ui, CommandRunner runCommand);
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  // The longest a step request is held before it is answered with "wait".
  void SetStepHold(std::chrono::milliseconds hold);
  // How long a page call from a thread other than the UI thread waits for the page's
  // answer before it fails with E_ABORT (30 s), so that a page that never answers
  // cannot block the serial worker for good.
  void SetPageCallTimeout(std::chrono::milliseconds timeout);

  // --- requests of the page ---
  // Starts the command on the UI thread and returns the first step.
  std::string BeginCallc(const CallcRequest& request);
  // The next step of callc `request.callc` after handing over the reply it carries;
  // false when there is no such callc (or its last step was already answered).
  bool Continue(const ContinueRequest& request, std::string* step);
  // The value of a page call; a late or repeated reply is ignored.
  void Reply(const PageReply& reply);

  // A new event stream replaces the current one. `page` is the id of the page load
  // (may be empty). Returns the stream's id, 0 after Shutdown.
  std::uint64_t OpenStream(const std::string& page);
  enum class StreamRead { Events, Idle, Closed };
  // Waits up to `wait` for events of stream `stream` and moves them into *events.
  StreamRead ReadStream(std::uint64_t stream, std::chrono::milliseconds wait,
                        std::vector<std::string>* events);
  // The stream's connection ended.
  void CloseStream(std::uint64_t stream);

  // --- native side ---
  // Runs a page call and waits for its value: on the UI thread while serving its
  // messages, on other threads by blocking. `args` in the page function's order.
  Platform::HRESULT CallPage(PageCallKind kind, std::string name, std::vector<Variant> args, Variant* result);
  // Hands the result of an asynchronous call to its page callback (no answer).
  void PostCallback(std::int64_t callback, const Variant& result);

  // Fails every waiting call and ends every stream; later calls fail at once.
  void Shutdown();

 private:
  struct PendingCall;
  struct Exchange;

  void RunCommand(const std::shared_ptr<Exchange>& exchange, const Variant& name, const ScriptArgs& args);
  // Waits for the next step of `exchange` with mutex_ held through `lock`; *wake is set
  // when a waiter on the UI thread must be woken once the lock is released.
  std::string NextStep(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Exchange>& exchange,
                       bool* wake);
  // The helpers below run with mutex_ held; they return true when a waiter on the UI
  // thread must be woken.
  bool FailCall(const std::shared_ptr<PendingCall>& call, Platform::HRESULT hr);
  bool AbandonExchanges(const std::function<bool(const Exchange&)>& gone);
  bool FlushWhenIdle();
  void PruneExchanges();

  IUiThread& ui_;
  CommandRunner runCommand_;
  std::chrono::milliseconds stepHold_{5000};
  std::chrono::milliseconds pageCallTimeout_{30000};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool shutdown_ = false;
  std::int64_t nextCallId_ = 0;
  std::int64_t nextCallc_ = 0;
  std::uint64_t nextStream_ = 0;
  std::map<std::int64_t, std::shared_ptr<PendingCall>> calls_;   // unanswered, by id
  std::deque<std::shared_ptr<PendingCall>> outbox_;              // to go out as steps
  std::map<std::int64_t, std::shared_ptr<Exchange>> exchanges_;  // callc not yet finished
  std::vector<std::int64_t> running_;                            // callc commands running
  std::deque<std::string> heldCallbacks_;
  struct Stream {
    std::uint64_t id = 0;  // 0: none
    std::string page;
    std::deque<std::string> events;
  } stream_;
};

}  // namespace Kavrel::UI
