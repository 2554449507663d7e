// A headless HTML dialog on a window thread of its own, driven by a plain HTTP client
// that plays the page: what the bridge tests and the bridge benchmark share.
#pragma once

#include <httplib.h>
#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/kernel/Text.h"
#include "platform/user/Messages.h"
#include "ui/CBSDialog.h"
#include "ui/DialogCreateParams.h"
#include "ui/VariantJson.h"

namespace Kavrel::Test {

// The command handler of the dialog under test; each test sets what it does.
using CommandFunction =
    std::function<Variant(UI::IBSDialog* host, const Variant& name, const UI::ScriptArgs& args)>;
inline CommandFunction& TestCommands() {
  static CommandFunction commands;
  return commands;
}
inline VARIANT TestCommandHandler(UI::IBSDialog* host, const VARIANT* name, const VARIANT* a1,
                                  const VARIANT* a2, const VARIANT* a3, const VARIANT* a4) {
  auto& commands = TestCommands();
  return commands ? commands(host, *name, UI::ScriptArgs{*a1, *a2, *a3, *a4}) : Variant{};
}

// Creates the dialog on a new thread, which then runs the message loop until WM_QUIT
// and destroys the dialog.
class DialogThread {
 public:
  explicit DialogThread(UI::DialogCreateParams params = DefaultParams()) {
    setenv("TARNVIK_HEADLESS", "1", 1);
    std::promise<UI::IBSDialog*> created;
    auto future = created.get_future();
    thread_ = std::thread([this, params, &created] {
      threadId_ = Platform::GetCurrentThreadId();
      UI::IBSDialog* dialog = UI::CreateBSDialog(&params);
      created.set_value(dialog);
      if (!dialog) return;
      Platform::MSG msg;
      while (Platform::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        Platform::TranslateMessage(&msg);
        Platform::DispatchMessageW(&msg);
      }
      quitSeen_ = true;
      UI::DestroyBSDialog(dialog);
    });
    dialog_ = future.get();
  }
  ~DialogThread() { Stop(); }

  static UI::DialogCreateParams DefaultParams() {
    UI::DialogCreateParams params;
    params.systemCaption = 0;
    params.htmlResourceId = 200;
    params.commandHandler = &TestCommandHandler;
    return params;
  }

  UI::CBSDialog* Dialog() const { return static_cast<UI::CBSDialog*>(dialog_); }
  Platform::DWORD ThreadId() const { return threadId_; }
  int Port() const { return Dialog()->BridgePort(); }
  const std::string& Token() const { return Dialog()->BridgeToken(); }

  // Ends the message loop (the dialog is destroyed on its thread) and waits for it.
  void Stop() {
    if (!thread_.joinable()) return;
    if (dialog_) Platform::PostThreadMessageW(threadId_, Platform::WM_QUIT, 0, 0);
    thread_.join();
  }
  // Waits for the thread to end by itself (its loop saw WM_QUIT).
  bool JoinWithin(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!quitSeen_ && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!quitSeen_) return false;
    thread_.join();
    return true;
  }

 private:
  std::thread thread_;
  UI::IBSDialog* dialog_ = nullptr;
  std::atomic<Platform::DWORD> threadId_{0};
  std::atomic<bool> quitSeen_{false};
};

// A plain HTTP client in the role of the page.
class PageClient {
 public:
  PageClient(int port, std::string token)
      : port_(port), token_(std::move(token)), client_("127.0.0.1", port) {
    client_.set_read_timeout(std::chrono::seconds(30));
    client_.set_tcp_nodelay(true);
    client_.set_keep_alive(true);
  }

  httplib::Headers Headers() const {
    return {{"X-Kavrel-Token", token_}, {"Origin", "http://127.0.0.1:" + std::to_string(port_)}};
  }

  // POST with the page's headers; status and body (status -1 when the request failed).
  std::pair<int, std::string> Post(const std::string& path, const std::string& body) {
    auto result = client_.Post(path.c_str(), Headers(), body, "application/json");
    if (!result) return {-1, {}};
    return {result->status, result->body};
  }
  std::pair<int, std::string> Get(const std::string& path) {
    auto result = client_.Get(path.c_str());
    if (!result) return {-1, {}};
    return {result->status, result->body};
  }

  Json::Value PostJson(const std::string& path, const std::string& body) {
    return Parse(Post(path, body).second);
  }

  static std::string Write(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
  }

  static Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
    return value;
  }

  // A callc whose page calls are answered by `answer` (the page's function), as the
  // shim does; returns the command's value in wire form.
  Json::Value Callc(const std::string& body,
                    const std::function<Json::Value(const Json::Value& call)>& answer = {}) {
    Json::Value step = PostJson("/external/callc", body);
    for (int i = 0; i < 10000 && step.isObject(); ++i) {
      if (step.isMember("done")) return step["done"];
      Json::Value next;
      next["callc"] = step["callc"];
      if (step.isMember("call")) {
        Json::Value reply;
        reply["id"] = step["call"]["id"];
        reply["result"] = answer ? answer(step["call"]) : Json::Value(Json::objectValue);
        if (!reply["result"].isMember("vt")) reply["result"]["vt"] = 0;
        next["reply"] = reply;
      }
      step = PostJson("/external/continue", Write(next));
    }
    return Json::Value();
  }

 private:
  int port_;
  std::string token_;
  httplib::Client client_;
};

// The page's event stream, read on a thread of its own.
class EventStream {
 public:
  EventStream(int port, const std::string& token, const std::string& page = "") : client_("127.0.0.1", port) {
    client_.set_read_timeout(std::chrono::seconds(60));
    httplib::Headers headers{{"X-Kavrel-Token", token}};
    const std::string path = page.empty() ? "/external/events" : "/external/events?page=" + page;
    thread_ = std::thread([this, headers, path] {
      client_.Get(path.c_str(), headers, [this](const char* data, size_t length) {
        std::lock_guard lock(mutex_);
        if (stop_) return false;
        opened_ = true;
        buffer_.append(data, length);
        for (size_t end; (end = buffer_.find("\n\n")) != std::string::npos;) {
          const std::string block = buffer_.substr(0, end);
          buffer_.erase(0, end + 2);
          if (block.rfind("data: ", 0) == 0) events_.push_back(PageClient::Parse(block.substr(6)));
        }
        changed_.notify_all();
        return true;
      });
      std::lock_guard lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    });
  }
  ~EventStream() { Close(); }

  // Waits until the server has taken the stream (its first line came).
  bool WaitOpen(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return opened_ || ended_; }) && opened_;
  }
  std::optional<Json::Value> Next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return !events_.empty(); })) return std::nullopt;
    Json::Value event = events_.front();
    events_.pop_front();
    return event;
  }
  bool WaitEnded(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return ended_; });
  }
  void Close() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    client_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  httplib::Client client_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string buffer_;
  std::deque<Json::Value> events_;
  bool opened_ = false;
  bool ended_ = false;
  bool stop_ = false;
};

// Wire forms for request bodies.
inline std::string Wire(const Variant& v) { return UI::VariantToJson(v); }
inline std::string Str(const char16_t* s) { return Wire(Variant::Bstr(s)); }
inline std::string CallcBody(const Variant& name, std::initializer_list<Variant> args = {}) {
  std::string body = "{\"name\":" + Wire(name) + ",\"args\":[";
  bool first = true;
  for (const auto& a : args) {
    if (!first) body += ",";
    body += Wire(a);
    first = false;
  }
  return body + "]}";
}

}  // namespace Kavrel::Test
