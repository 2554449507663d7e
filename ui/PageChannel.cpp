#include "ui/PageChannel.h"

#include <algorithm>
#include <utility>

#include "platform/kernel/Trace.h"

namespace Kavrel::UI {

using Platform::HRESULT;

namespace {
// A finished callc whose last step nobody fetched is forgotten after this long.
constexpr auto kUncollectedLifetime = std::chrono::seconds(60);
}  // namespace

struct PageChannel::PendingCall {
  std::int64_t id = 0;
  std::string json;
  bool done = false;
  HRESULT hr = Platform::E_FAIL;
  Variant result;
  bool uiWaiter = false;      // the UI thread waits for it (and must be woken)
  std::uint64_t stream = 0;   // written to this event stream
  std::int64_t exchange = 0;  // handed to the page as a step of this callc
  bool inOutbox = false;
};

struct PageChannel::Exchange {
  std::int64_t id = 0;
  std::string page;
  bool finished = false;  // the command has returned
  bool abandoned = false;
  int polls = 0;  // step requests waiting for it
  Variant result;
  std::chrono::steady_clock::time_point finishedAt;
};

PageChannel::PageChannel(IUiThread& ui, CommandRunner runCommand)
    : ui_(ui), runCommand_(std::move(runCommand)) {}

void PageChannel::SetStepHold(std::chrono::milliseconds hold) {
  std::lock_guard lock(mutex_);
  stepHold_ = hold;
}

void PageChannel::SetPageCallTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  pageCallTimeout_ = timeout;
}

std::string PageChannel::BeginCallc(const CallcRequest& request) {
  auto exchange = std::make_shared<Exchange>();
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return DoneStep(0, Variant{});
    PruneExchanges();
    exchange->id = ++nextCallc_;
    exchange->page = request.page;
    exchange->polls = 1;  // this request waits for the first step
    exchanges_[exchange->id] = exchange;
    running_.push_back(exchange->id);
    // The page may have entered this callc before it read calls already on its stream;
    // it would not see them until the callc ends, so they go again as steps.
    for (auto& [id, call] : calls_) {
      if (call->stream != 0 && call->exchange == 0 && !call->inOutbox) {
        call->inOutbox = true;
        outbox_.push_back(call);
      }
    }
  }
  auto self = shared_from_this();
  const bool posted = ui_.Post(
      [self, exchange, name = request.name, args = request.args] { self->RunCommand(exchange, name, args); });
  std::unique_lock lock(mutex_);
  if (!posted && !exchange->finished) {
    exchange->finished = true;
    exchange->finishedAt = std::chrono::steady_clock::now();
    std::erase(running_, exchange->id);
  }
  --exchange->polls;
  bool wake = false;
  std::string step = NextStep(lock, exchange, &wake);
  lock.unlock();
  if (wake) ui_.Wake();
  return step;
}

void PageChannel::RunCommand(const std::shared_ptr<Exchange>& exchange, const Variant& name,
                             const ScriptArgs& args) {
  Variant result;
  if (runCommand_) {
    try {
      result = runCommand_(name, args);
    } catch (...) {
      // Commands report failures as values; whatever escapes still ends the callc so
      // the page does not wait for ever.
      result = Variant{};
    }
  }
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    exchange->finished = true;
    exchange->result = std::move(result);
    exchange->finishedAt = std::chrono::steady_clock::now();
    std::erase(running_, exchange->id);
    wake = FlushWhenIdle();
    changed_.notify_all();
  }
  if (wake) ui_.Wake();
}

std::string PageChannel::NextStep(std::unique_lock<std::mutex>& lock,
                                  const std::shared_ptr<Exchange>& exchange, bool* wake) {
  const auto deadline = std::chrono::steady_clock::now() + stepHold_;
  ++exchange->polls;
  auto answer = [&](std::string step) {
    --exchange->polls;
    return step;
  };
  for (;;) {
    if (shutdown_ || exchange->abandoned) {
      exchanges_.erase(exchange->id);
      --exchange->polls;
      *wake |= FlushWhenIdle();
      return DoneStep(exchange->id, Variant{});
    }
    // Page calls first: the page can run them now, and the command may wait for them.
    while (!outbox_.empty()) {
      auto call = outbox_.front();
      outbox_.pop_front();
      call->inOutbox = false;
      if (call->done) continue;
      call->exchange = exchange->id;
      return answer(CallStep(exchange->id, call->json));
    }
    if (exchange->finished) {
      exchanges_.erase(exchange->id);
      --exchange->polls;
      *wake |= FlushWhenIdle();  // calls that came too late for this callc
      return DoneStep(exchange->id, exchange->result);
    }
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && !shutdown_ &&
        !exchange->abandoned && outbox_.empty() && !exchange->finished) {
      return answer(WaitStep(exchange->id));
    }
  }
}

bool PageChannel::Continue(const ContinueRequest& request, std::string* step) {
  std::shared_ptr<Exchange> exchange;
  {
    std::lock_guard lock(mutex_);
    auto it = exchanges_.find(request.callc);
    if (it == exchanges_.end()) return false;  // refused whole: the reply is not taken either
    exchange = it->second;
  }
  if (request.reply) Reply(*request.reply);
  std::unique_lock lock(mutex_);
  bool wake = false;
  *step = NextStep(lock, exchange, &wake);
  lock.unlock();
  if (wake) ui_.Wake();
  return true;
}

void PageChannel::Reply(const PageReply& reply) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(reply.id);
    KAVREL_TRACE(bridge, "page call %lld answered%s", static_cast<long long>(reply.id),
                 it == calls_.end() ? " (late or again: ignored)" : "");
    if (it == calls_.end()) return;
    auto call = it->second;
    calls_.erase(it);
    call->done = true;
    call->hr = reply.hr;
    call->result = reply.result;
    wake = call->uiWaiter;
    changed_.notify_all();
  }
  if (wake) ui_.Wake();
}

std::uint64_t PageChannel::OpenStream(const std::string& page) {
  bool wake = false;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return 0;
    const bool otherPage = stream_.id != 0 && (page.empty() || page != stream_.page);
    if (stream_.id != 0) {
      // What went out on the old stream will not be answered there.
      std::vector<std::shared_ptr<PendingCall>> lost;
      for (auto& [callId, call] : calls_)
        if (call->stream == stream_.id && call->exchange == 0 && !call->inOutbox) lost.push_back(call);
      for (auto& call : lost) wake |= FailCall(call, Platform::E_ABORT);
    }
    if (otherPage) {
      // A new page load: exchanges of the old page are dead, those the new page may
      // already have started (its stream can arrive after its first callc) are kept.
      wake |= AbandonExchanges([&](const Exchange& e) { return page.empty() || e.page != page; });
    }
    id = ++nextStream_;
    stream_.id = id;
    stream_.page = page;
    stream_.events.clear();
    wake |= FlushWhenIdle();
    changed_.notify_all();
  }
  if (wake) ui_.Wake();
  return id;
}

// Abandons the callc exchanges `gone` selects: their page is gone, so nobody will fetch
// their steps or answer the page calls handed to them. Commands still running finish
// on their own. Callbacks held for the page are dropped with it.
bool PageChannel::AbandonExchanges(const std::function<bool(const Exchange&)>& gone) {
  bool wake = false;
  std::vector<std::int64_t> abandoned;
  for (auto it = exchanges_.begin(); it != exchanges_.end();) {
    auto& exchange = it->second;
    if (!gone(*exchange)) {
      ++it;
      continue;
    }
    exchange->abandoned = true;
    abandoned.push_back(exchange->id);
    std::erase(running_, exchange->id);
    it = exchanges_.erase(it);
  }
  std::vector<std::shared_ptr<PendingCall>> lost;
  for (auto& [callId, call] : calls_)
    if (call->exchange != 0 &&
        std::find(abandoned.begin(), abandoned.end(), call->exchange) != abandoned.end())
      lost.push_back(call);
  for (auto& call : lost) wake |= FailCall(call, Platform::E_ABORT);
  heldCallbacks_.clear();
  return wake;
}

PageChannel::StreamRead PageChannel::ReadStream(std::uint64_t stream, std::chrono::milliseconds wait,
                                                std::vector<std::string>* events) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, wait, [&] { return shutdown_ || stream_.id != stream || !stream_.events.empty(); });
  if (shutdown_ || stream_.id != stream) return StreamRead::Closed;
  if (stream_.events.empty()) return StreamRead::Idle;
  events->assign(std::make_move_iterator(stream_.events.begin()),
                 std::make_move_iterator(stream_.events.end()));
  stream_.events.clear();
  return StreamRead::Events;
}

void PageChannel::CloseStream(std::uint64_t stream) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (stream == 0 || stream_.id != stream) return;
    std::vector<std::shared_ptr<PendingCall>> lost;
    for (auto& [callId, call] : calls_)
      if (call->stream == stream && call->exchange == 0 && !call->inOutbox) lost.push_back(call);
    for (auto& call : lost) wake |= FailCall(call, Platform::E_ABORT);
    // The page whose stream this was is gone, and its callc exchanges with it.
    const std::string page = stream_.page;
    stream_ = Stream{};
    wake |=
        AbandonExchanges([&](const Exchange& e) { return page.empty() || e.page.empty() || e.page == page; });
    wake |= FlushWhenIdle();
    changed_.notify_all();
  }
  if (wake) ui_.Wake();
}

HRESULT PageChannel::CallPage(PageCallKind kind, std::string name, std::vector<Variant> args,
                              Variant* result) {
  auto call = std::make_shared<PendingCall>();
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return Platform::E_ABORT;
    PageCall pageCall{++nextCallId_, kind, std::move(name), std::move(args)};
    call->id = pageCall.id;
    call->json = PageCallJson(pageCall);
    call->uiWaiter = ui_.IsCurrent();
    if (!running_.empty()) {
      call->inOutbox = true;
      outbox_.push_back(call);
    } else if (stream_.id != 0) {
      stream_.events.push_back(CallEvent(call->json));
      call->stream = stream_.id;
    } else {
      return DISP_E_UNKNOWNNAME;  // no page to ask
    }
    KAVREL_TRACE(bridge, "page call %lld %s: %s", static_cast<long long>(call->id), pageCall.name.c_str(),
                 call->inOutbox ? "as a step" : "on the stream");
    calls_[call->id] = call;
    changed_.notify_all();
  }
  if (call->uiWaiter) {
    ui_.WaitUntil([&] {
      std::lock_guard lock(mutex_);
      return call->done;
    });
  } else {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, pageCallTimeout_, [&] { return call->done; })) {
      KAVREL_TRACE(bridge, "page call %lld: no answer in time", static_cast<long long>(call->id));
      // The page never answered: the call ends here, and a late reply is ignored.
      std::erase(outbox_, call);
      FailCall(call, Platform::E_ABORT);
    }
  }
  std::lock_guard lock(mutex_);
  if (result) *result = call->result;
  return call->hr;
}

void PageChannel::PostCallback(std::int64_t callback, const Variant& result) {
  std::lock_guard lock(mutex_);
  if (shutdown_) return;
  std::string event = CallbackEvent(callback, result);
  if (!running_.empty()) {
    heldCallbacks_.push_back(std::move(event));
  } else if (stream_.id != 0) {
    stream_.events.push_back(std::move(event));
  } else {
    return;  // no page: the callback has nowhere to run
  }
  changed_.notify_all();
}

void PageChannel::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    shutdown_ = true;
    std::vector<std::shared_ptr<PendingCall>> all;
    for (auto& [id, call] : calls_) all.push_back(call);
    for (auto& call : all) FailCall(call, Platform::E_ABORT);
    outbox_.clear();
    for (auto& [id, exchange] : exchanges_) exchange->abandoned = true;
    exchanges_.clear();
    running_.clear();
    heldCallbacks_.clear();
    stream_ = Stream{};
    changed_.notify_all();
  }
  ui_.Wake();
}

bool PageChannel::FailCall(const std::shared_ptr<PendingCall>& call, HRESULT hr) {
  if (call->done) return false;
  call->done = true;
  call->hr = hr;
  call->result = Variant{};
  calls_.erase(call->id);
  return call->uiWaiter;
}

// Once no callc command runs, held callbacks go to the event stream, and so do page
// calls still waiting for a step, unless a step request is there to take them (the page
// is still inside the callc and can run them now); without a stream they fail.
bool PageChannel::FlushWhenIdle() {
  if (!running_.empty()) return false;
  bool wake = false;
  for (auto& event : heldCallbacks_)
    if (stream_.id != 0) stream_.events.push_back(std::move(event));
  heldCallbacks_.clear();
  for (auto& [id, exchange] : exchanges_)
    if (exchange->polls > 0) return false;
  while (!outbox_.empty()) {
    auto call = outbox_.front();
    outbox_.pop_front();
    call->inOutbox = false;
    if (call->done) continue;
    if (stream_.id == 0) {
      wake |= FailCall(call, Platform::E_ABORT);
    } else if (call->stream != stream_.id) {
      stream_.events.push_back(CallEvent(call->json));
      call->stream = stream_.id;
    }
  }
  return wake;
}

void PageChannel::PruneExchanges() {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = exchanges_.begin(); it != exchanges_.end();) {
    if (it->second->finished && now - it->second->finishedAt > kUncollectedLifetime)
      it = exchanges_.erase(it);
    else
      ++it;
  }
}

}  // namespace Kavrel::UI
