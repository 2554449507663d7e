// The page bridge end to end: a headless dialog on its own window thread, and a plain
// HTTP client in the role of the page.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/user/MessageQueueInternal.h"
#include "platform/user/Window.h"
#include "support/BridgeHarness.h"
#include "ui/PageChannel.h"

namespace Kavrel::Test {
namespace {

using namespace std::chrono_literals;
using Platform::HRESULT;
using UI::IBSDialog;
using UI::ScriptArgs;

// Only a BSTR name can match, so a command called by number is never taken as the named one.
bool Is(const Variant& name, const char16_t* text) { return name.vt == VT_BSTR && name.bstrVal == text; }

// What the command handler saw, for the tests to wait on.
class Log {
 public:
  // Notifies while the lock is held, so a WaitFor that is checking its predicate cannot miss the
  // new entry.
  void Add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    changed_.notify_all();
  }
  // Returns a copy, so callers can read it while the handler keeps adding on other threads.
  std::vector<std::string> Entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // Returns true once at least count entries exist, or false after limit has passed without that.
  bool WaitFor(size_t count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return entries_.size() >= count; });
  }
  size_t Size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// Reads bstrVal directly, so it is only meant for BSTR variants.
std::string Text(const Variant& v) { return Platform::Utf16ToUtf8(v.bstrVal); }

class ScriptBridgeTest : public ::testing::Test {
 protected:
  // Clears the handler, because it captures locals of the finished test that a dialog of a later
  // test must not reach.
  void TearDown() override { TestCommands() = nullptr; }
};

// The page address carries a 64-hex-digit token in its fragment, on the dialog's own port.
TEST_F(ScriptBridgeTest, ServesThePageAndItsFilesWithoutToken) {
  DialogThread dialog;
  ASSERT_NE(dialog.Dialog(), nullptr);
  EXPECT_TRUE(std::regex_match(
      dialog.Dialog()->PageUrl(),
      std::regex("http://127\\.0\\.0\\.1:" + std::to_string(dialog.Port()) + "/200#token=[0-9a-f]{64}")));
  httplib::Client client("127.0.0.1", dialog.Port());
  struct Case {
    const char* path;
    int status;
    const char* type;
    const char* contains;
  };
  // Resource names are matched regardless of case, and the path is percent-decoded before lookup.
  // A resource followed by an extra segment is 404. A decoded control byte (newline, NUL, DEL) is
  // 400. The favicon gets 204 with no body.
  const Case cases[] = {
      {"/200", 200, "text/html; charset=utf-8", "js/external.js"},
      {"/CSS/INDEX.CSS", 200, "text/css; charset=utf-8", "#ui_title"},  // names are case-insensitive
      {"/css/index.css", 200, "text/css; charset=utf-8", "#frame"},
      {"/js/external.js", 200, "application/javascript; charset=utf-8", "asyncallc"},
      {"/js/jquery-1.8.3.js", 200, "application/javascript; charset=utf-8", "1.8.3"},
      {"/%32%30%30", 200, "text/html; charset=utf-8", "ui_quit"},  // /200, escaped
      {"/201", 404, nullptr, nullptr},
      {"/css/none.css", 404, nullptr, nullptr},
      {"/css/index.css/x", 404, nullptr, nullptr},
      {"/", 404, nullptr, nullptr},
      {"/favicon.ico", 204, nullptr, nullptr},  // the dialog has no icon
      {"/css/index%0A.css", 400, nullptr, nullptr},  // a control character is no resource name
      {"/js/%00external.js", 400, nullptr, nullptr},
      {"/css/index.css%7F", 400, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto result = client.Get(c.path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    // No browser guesses another type than the one given, and the page runs only its own
    // scripts (the end-to-end tests show the page works under the policy).
    EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(result->get_header_value("Content-Security-Policy").find("script-src 'self';"), std::string::npos);
    if (c.type) {
      EXPECT_EQ(result->get_header_value("Content-Type"), c.type);
    }
    if (c.contains) {
      EXPECT_NE(result->body.find(c.contains), std::string::npos);
    }
  }
}

// runs counts commands that actually ran. After each case it must equal the number of accepted
// cases so far.
TEST_F(ScriptBridgeTest, RequestsWithoutTokenHostOrOriginOfOurOwnRunNothing) {
  std::atomic<int> runs{0};
  TestCommands() = [&](IBSDialog*, const Variant&, const ScriptArgs&) {
    ++runs;
    return Variant::I4(1);
  };
  DialogThread dialog;
  const std::string port = std::to_string(dialog.Port());
  const std::string token = dialog.Token();
  const std::string own = "http://127.0.0.1:" + port;
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"no token", {{"Origin", own}}, 403},
      {"wrong token", {{"X-Kavrel-Token", std::string(64, 'a')}, {"Origin", own}}, 403},
      {"token prefix", {{"X-Kavrel-Token", token.substr(0, 63)}, {"Origin", own}}, 403},
      {"token twice", {{"X-Kavrel-Token", token}, {"X-Kavrel-Token", token}}, 403},
      {"foreign host", {{"X-Kavrel-Token", token}, {"Host", "bank.example:" + port}}, 403},
      {"other port", {{"X-Kavrel-Token", token}, {"Host", "127.0.0.1:1"}}, 403},
      {"foreign origin", {{"X-Kavrel-Token", token}, {"Origin", "http://bank.example"}}, 403},
      {"opaque origin", {{"X-Kavrel-Token", token}, {"Origin", "null"}}, 403},
      {"origin of another port", {{"X-Kavrel-Token", token}, {"Origin", "http://127.0.0.1:1"}}, 403},
      {"https origin", {{"X-Kavrel-Token", token}, {"Origin", "https://127.0.0.1:" + port}}, 403},
      // What the page and native clients send.
      {"our origin", {{"X-Kavrel-Token", token}, {"Origin", own}}, 200},
      {"no origin", {{"X-Kavrel-Token", token}}, 200},
      {"localhost",
       {{"X-Kavrel-Token", token}, {"Host", "localhost:" + port}, {"Origin", "http://localhost:" + port}},
       200},
  };
  int allowed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    httplib::Client client("127.0.0.1", dialog.Port());
    auto result =
        client.Post("/external/callc", c.headers, CallcBody(Variant::Bstr(u"x")), "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    if (c.status == 200) ++allowed;
    // Checked after every case, so a refused request that still ran its command is caught at the
    // case that caused it.
    EXPECT_EQ(runs.load(), allowed) << "a refused request ran its command";
    // The other bridge requests are guarded the same way.
    if (c.status == 403) {
      // The event stream and asyncalld must refuse the same headers. asyncalld would run its
      // command later, which is why the sleep below is needed.
      auto events = client.Get("/external/events", c.headers);
      ASSERT_TRUE(events);
      EXPECT_EQ(events->status, 403);
      auto async = client.Post("/external/asyncalld", c.headers,
                               R"({"callback":null,"name":{"vt":8,"v":"x"}})", "application/json");
      ASSERT_TRUE(async);
      EXPECT_EQ(async->status, 403);
    }
  }
  // 100 ms is given for a queued asyncalld to run, if one was wrongly accepted.
  std::this_thread::sleep_for(100ms);  // an asyncalld that slipped through would have run by now
  EXPECT_EQ(runs.load(), allowed);
}

TEST_F(ScriptBridgeTest, MalformedRequestsGet400AndChangeNothing) {
  Log log;
  TestCommands() = [&](IBSDialog*, const Variant& name, const ScriptArgs& args) {
    log.Add(Text(name) + ":" + std::to_string(args[0].lVal));
    return Variant{};
  };
  DialogThread dialog;
  PageClient page(dialog.Port(), dialog.Token());
  // The string alone is kMaxBody characters, so the JSON around it pushes the body over the limit,
  // which gives 413.
  const std::string huge =
      CallcBody(Variant::Bstr(Platform::WString(UI::ScriptBridgeServer::kMaxBody, u'x')));
  struct Case {
    const char* path;
    std::string body;
    int status = 400;
  };
  // Each case is 400: broken JSON, an unknown vt, a missing name, continue for a callc that does
  // not exist, a reply with no result, asyncallc without a callback, an argument without a value,
  // non-array args, chrome without an event, an unknown element, or quit on mousedown.
  const Case cases[] = {
      {"/external/callc", "{"},
      {"/external/callc", R"({"name":{"vt":99}})"},
      {"/external/callc", R"({"args":[]})"},
      {"/external/callc", huge, 413},
      {"/external/continue", R"({"callc":424242})"},
      {"/external/continue", R"({"callc":424242,"reply":{"id":1,"result":{"vt":0}}})"},
      {"/external/reply", R"({"id":1})"},
      {"/external/asyncallc", R"({"page":"p","seq":0,"name":{"vt":8,"v":"a"}})"},
      {"/external/asyncallc",
       R"({"page":"p","seq":0,"callback":null,"name":{"vt":8,"v":"a"},"args":[{"vt":3}]})"},
      {"/external/asyncalld", R"({"callback":null,"name":{"vt":8,"v":"a"},"args":"x"})"},
      {"/external/chrome", R"({"id":"ui_quit"})"},
      {"/external/chrome", R"({"id":"ui_nothing","event":"click"})"},
      {"/external/chrome", R"({"id":"ui_quit","event":"mousedown"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body.substr(0, 60));
    EXPECT_EQ(page.Post(c.path, c.body).first, c.status);
  }
  EXPECT_EQ(page.Post("/external/nothing", "{}").first, 404);
  std::this_thread::sleep_for(100ms);
  // None of the refused requests reached the handler.
  EXPECT_EQ(log.Size(), 0u);
  // The program keeps running, and seq 0 of page p is still unused.
  EXPECT_EQ(
      page.Post("/external/asyncallc",
                R"({"page":"p","seq":0,"callback":null,"name":{"vt":8,"v":"a"},"args":[{"vt":3,"v":7}]})")
          .first,
      202);
  // The second seq 0 is posted only after the first has run.
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_EQ(
      page.Post("/external/asyncallc",
                R"({"page":"p","seq":0,"callback":null,"name":{"vt":8,"v":"a"},"args":[{"vt":3,"v":8}]})")
          .first,
      400);  // seq 0 again
  // A handler that returns an empty Variant gives {"vt":0}. The log shows that only the two valid
  // calls ran, in order.
  EXPECT_EQ(page.Callc(CallcBody(Variant::Bstr(u"c"), {Variant::I4(9)})), PageClient::Parse(R"({"vt":0})"));
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"a:7", "c:9"}));
}

TEST_F(ScriptBridgeTest, CallcRunsOnTheWindowThreadAndKeepsValueTypes) {
  std::atomic<Platform::DWORD> ranOn{0};
  TestCommands() = [&](IBSDialog*, const Variant& name, const ScriptArgs& args) {
    ranOn = Platform::GetCurrentThreadId();
    if (name.vt == VT_I4) return Variant::I4(name.lVal * 10);  // called by number
    return args[0];
  };
  DialogThread dialog;
  PageClient page(dialog.Port(), dialog.Token());
  // Each value goes out as the echo argument and must come back with the same JSON form, type
  // included.
  const Variant values[] = {Variant::I4(-5),      Variant::Bstr(u"网银 ✓"), Variant::Bool(true),
                            Variant::Bool(false), Variant::Empty(),         Variant::UI4(7),
                            Variant::Int(-9),     Variant::R8(2.25),        Variant::Dispatch(3)};
  for (const auto& v : values) {
    SCOPED_TRACE(Wire(v));
    EXPECT_EQ(page.Callc(CallcBody(Variant::Bstr(u"echo"), {v})), PageClient::Parse(Wire(v)));
  }
  // ranOn holds the thread of the last call, which must be the dialog's window thread.
  EXPECT_EQ(ranOn.load(), dialog.ThreadId());
  // A name given as the number 5 reaches the handler as VT_I4, which returns 5 × 10.
  EXPECT_EQ(page.Callc(CallcBody(Variant::I4(5))), PageClient::Parse(R"({"vt":3,"v":50})"));
}

// The command takes 400 ms, far longer than the 50 ms given as the first bridge timing, so the
// callc must answer with wait steps first.
TEST_F(ScriptBridgeTest, ALongCommandAnswersWithWaitSteps) {
  TestCommands() = [&](IBSDialog*, const Variant&, const ScriptArgs&) {
    std::this_thread::sleep_for(400ms);
    return Variant::Bstr(u"late");
  };
  DialogThread dialog;
  dialog.Dialog()->SetBridgeTimings(50ms, 10s);
  PageClient page(dialog.Port(), dialog.Token());
  Json::Value step = page.PostJson("/external/callc", CallcBody(Variant::Bstr(u"slow")));
  int waits = 0;
  // Each wait step names its callc, and the page keeps asking with continue until a step carries
  // done.
  while (step.isMember("wait")) {
    EXPECT_TRUE(step["wait"].asBool());
    ++waits;
    step = page.PostJson("/external/continue", R"({"callc":)" + step["callc"].asString() + "}");
  }
  EXPECT_GE(waits, 1);
  EXPECT_EQ(step["done"], PageClient::Parse(R"({"vt":8,"v":"late"})"));
  // Its last step answered, the callc is gone.
  EXPECT_EQ(page.Post("/external/continue", R"({"callc":)" + step["callc"].asString() + "}").first, 400);
}

TEST_F(ScriptBridgeTest, PageCallsOfACallcCommandTravelAsItsSteps) {
  TestCommands() = [&](IBSDialog* host, const Variant&, const ScriptArgs&) {
    // Stored last-first: the page function receives ("b", 1).
    const Variant args[] = {Variant::I4(1), Variant::Bstr(u"b")};
    Variant result;
    // A failed page call is returned as the HRESULT number, so the comparison below would show it.
    const HRESULT hr = host->CallScript(u"f", args, 2, &result);
    return hr == Platform::S_OK ? result : Variant::I4(hr);
  };
  DialogThread dialog;
  PageClient page(dialog.Port(), dialog.Token());
  Json::Value seen;
  // Callc's second argument answers each page call that arrives as a step of this callc. seen
  // keeps the last one.
  const Json::Value done = page.Callc(CallcBody(Variant::Bstr(u"ask")), [&](const Json::Value& call) {
    seen = call;
    return PageClient::Parse(R"({"vt":3,"v":42})");
  });
  EXPECT_EQ(seen["name"], "f");
  // The page sees the arguments in reverse of their storage order, "b" then 1.
  EXPECT_EQ(seen["args"], PageClient::Parse(R"([{"vt":8,"v":"b"},{"vt":3,"v":1}])"));
  EXPECT_EQ(done, PageClient::Parse(R"({"vt":3,"v":42})"));
}

// The page function that native code waits for calls callc itself: the window thread
// serves it while it waits.
TEST_F(ScriptBridgeTest, APageFunctionMayCallCallcWhileNativeCodeWaitsForIt) {
  // "inner" answers 7. Any other name waits on page function f and returns its answer.
  TestCommands() = [&](IBSDialog* host, const Variant& name, const ScriptArgs&) {
    if (Is(name, u"inner")) return Variant::I4(7);
    Variant result;
    host->CallScript(u"f", nullptr, 0, &result);
    return result;
  };
  DialogThread dialog;
  PageClient page(dialog.Port(), dialog.Token());
  // A second client is needed because page is blocked in the outer callc while f runs.
  PageClient nested(dialog.Port(), dialog.Token());
  const Json::Value done = page.Callc(CallcBody(Variant::Bstr(u"outer")), [&](const Json::Value&) {
    const Json::Value inner = nested.Callc(CallcBody(Variant::Bstr(u"inner")));
    Json::Value result;
    result["vt"] = 3;
    // The outer result is inner's 7 plus 1, which makes the expected 8.
    result["v"] = inner["v"].asInt() + 1;
    return result;
  });
  EXPECT_EQ(done, PageClient::Parse(R"({"vt":3,"v":8})"));
}

TEST_F(ScriptBridgeTest, AsyncallcRunsInIssueOrderEvenWhenRequestsArriveOutOfOrder) {
  Log log;
  std::atomic<bool> onWindowThread{false};
  DialogThread dialog;
  TestCommands() = [&](IBSDialog*, const Variant&, const ScriptArgs& args) {
    if (Platform::GetCurrentThreadId() == dialog.ThreadId()) onWindowThread = true;
    log.Add(std::to_string(args[0].lVal));
    return Variant::I4(args[0].lVal * 2);
  };
  // The stream is opened for page "pg", the same page name the asyncallc bodies use.
  EventStream stream(dialog.Port(), dialog.Token(), "pg");
  ASSERT_TRUE(stream.WaitOpen());
  PageClient page(dialog.Port(), dialog.Token());
  // Sent in the order 3, 1, 2, 0. seq 2 has a null callback, and every other seq asks for callback
  // 100 + seq.
  for (int seq : {3, 1, 2, 0}) {
    const std::string callback = seq == 2 ? "null" : std::to_string(100 + seq);
    EXPECT_EQ(page.Post("/external/asyncallc",
                        R"({"page":"pg","seq":)" + std::to_string(seq) + R"(,"callback":)" + callback +
                            R"(,"name":{"vt":8,"v":"n"},"args":[{"vt":3,"v":)" + std::to_string(seq) + "}]}")
                  .first,
              202);
  }
  ASSERT_TRUE(log.WaitFor(4));
  // The commands run in seq order, whatever order they arrived in.
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"0", "1", "2", "3"}));
  // asyncallc runs off the window thread.
  EXPECT_FALSE(onWindowThread);
  // Callbacks in the same order; the call without a callback has none.
  for (int seq : {0, 1, 3}) {
    // Callbacks come for seqs 0, 1 and 3 only, each carrying twice its argument.
    auto event = stream.Next();
    ASSERT_TRUE(event.has_value()) << seq;
    EXPECT_EQ((*event)["op"], "callback");
    EXPECT_EQ((*event)["callback"].asInt(), 100 + seq);
    EXPECT_EQ((*event)["result"], PageClient::Parse(R"({"vt":3,"v":)" + std::to_string(seq * 2) + "}"));
  }
}

// Each call waits up to 10 s for the other to arrive. Run one after another, the first would time
// out and return empty instead of its argument.
TEST_F(ScriptBridgeTest, AsyncalldRunsOnAThreadOfItsOwnAndCallsBack) {
  // Two calls that wait for each other finish only when they run side by side.
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  TestCommands() = [&](IBSDialog*, const Variant&, const ScriptArgs& args) {
    std::unique_lock lock(mutex);
    ++arrived;
    changed.notify_all();
    const bool together = changed.wait_for(lock, 10s, [&] { return arrived == 2; });
    return together ? args[0] : Variant{};
  };
  DialogThread dialog;
  EventStream stream(dialog.Port(), dialog.Token());
  ASSERT_TRUE(stream.WaitOpen());
  PageClient page(dialog.Port(), dialog.Token());
  for (int i : {1, 2}) {
    EXPECT_EQ(page.Post("/external/asyncalld", R"({"callback":)" + std::to_string(i) +
                                                   R"(,"name":{"vt":8,"v":"d"},"args":[{"vt":8,"v":"r)" +
                                                   std::to_string(i) + R"("}]})")
                  .first,
              202);
  }
  // Indexed by callback number (1 or 2), because the two calls may finish in either order.
  std::vector<std::string> results(3);
  for (int n = 0; n < 2; ++n) {
    auto event = stream.Next();
    ASSERT_TRUE(event.has_value());
    results[(*event)["callback"].asInt()] = (*event)["result"]["v"].asString();
  }
  EXPECT_EQ(results[1], "r1");
  EXPECT_EQ(results[2], "r2");
}

// A worker calls a page function (through the window thread) while the page runs a
// callc on the window thread; the call was already on the stream, so it comes again as
// a step of that callc, and the page answers it there.
TEST_F(ScriptBridgeTest, CallScriptFromAWorkerWhileTheWindowThreadServesRequests) {
  Log log;
  // "work" asks the page for getKeyInfo with one UI4 argument and logs the hr and the answer.
  TestCommands() = [&](IBSDialog* host, const Variant& name, const ScriptArgs&) {
    if (Is(name, u"ping")) {
      log.Add("ping");
      return Variant::Bstr(u"pong");
    }
    const Variant args[] = {Variant::UI4(4)};
    Variant result;
    const HRESULT hr = host->CallScript(u"getKeyInfo", args, 1, &result);
    log.Add("work " + std::to_string(hr) + " " + Text(result));
    return result;
  };
  DialogThread dialog;
  EventStream stream(dialog.Port(), dialog.Token(), "pg");
  ASSERT_TRUE(stream.WaitOpen());
  PageClient page(dialog.Port(), dialog.Token());
  ASSERT_EQ(page.Post("/external/asyncallc",
                      R"({"page":"pg","seq":0,"callback":9,"name":{"vt":8,"v":"work"},"args":[]})")
                .first,
            202);
  // The worker's page call goes out on the stream first, as op "call" with vt 19 for the UI4
  // argument.
  auto call = stream.Next();
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ((*call)["op"], "call");
  EXPECT_EQ((*call)["name"], "getKeyInfo");
  EXPECT_EQ((*call)["args"], PageClient::Parse(R"([{"vt":19,"v":4}])"));

  int answered = 0;
  // While the ping callc runs, the same page call comes again as one of its steps, with the same
  // id. Answering it there completes the worker's wait.
  const Json::Value pong = page.Callc(CallcBody(Variant::Bstr(u"ping")), [&](const Json::Value& step) {
    EXPECT_EQ(step["id"], (*call)["id"]);
    ++answered;
    return PageClient::Parse(R"({"vt":8,"v":"key"})");
  });
  EXPECT_EQ(pong, PageClient::Parse(R"({"vt":8,"v":"pong"})"));
  EXPECT_EQ(answered, 1);
  ASSERT_TRUE(log.WaitFor(2));
  // The first entry is "ping". The second shows the worker got S_OK and "key".
  EXPECT_EQ(log.Entries()[1], "work 0 key");
  auto callback = stream.Next();
  ASSERT_TRUE(callback.has_value());
  EXPECT_EQ((*callback)["op"], "callback");
  EXPECT_EQ((*callback)["result"], PageClient::Parse(R"({"vt":8,"v":"key"})"));
  // A late answer of the same call on the stream route changes nothing.
  EXPECT_EQ(
      page.Post("/external/reply", R"({"id":)" + (*call)["id"].asString() + R"(,"result":{"vt":3,"v":1}})")
          .first,
      204);
}

// The window thread waits for the page's answer; a loop of its own that runs meanwhile
// (the web view pumps the thread's messages while it measures the page) takes the
// message that would wake the wait. The answer must still end the wait.
TEST_F(ScriptBridgeTest, AWaitForThePageEndsWhenAnotherLoopTookItsWakeMessage) {
  Log log;
  TestCommands() = [&](IBSDialog* host, const Variant&, const ScriptArgs&) {
    Variant result;
    const HRESULT hr = host->CallScript(u"getKeyInfo", nullptr, 0, &result);
    log.Add("work " + std::to_string(hr) + " " + Text(result));
    return result;
  };
  DialogThread dialog;
  EventStream stream(dialog.Port(), dialog.Token());
  ASSERT_TRUE(stream.WaitOpen());
  PageClient page(dialog.Port(), dialog.Token());
  // The command runs on its own thread, and its page call is passed through the window thread.
  ASSERT_EQ(page.Post("/external/asyncalld", R"({"callback":null,"name":{"vt":8,"v":"work"}})").first, 202);
  auto call = stream.Next();  // the window thread now waits for the answer
  ASSERT_TRUE(call.has_value());

  // RunOnThread runs the lambda on the dialog's thread. For 400 ms it pulls and dispatches every
  // message there, including the one meant to wake the waiting call.
  std::atomic<bool> pumping{false};
  std::thread otherLoop([&] {
    Platform::Internal::RunOnThread(
        dialog.ThreadId(),
        [&] {
          pumping = true;
          const auto end = std::chrono::steady_clock::now() + 400ms;
          while (std::chrono::steady_clock::now() < end) {
            Platform::MSG msg;
            while (Platform::PeekMessageW(&msg, nullptr, 0, 0, Platform::PM_REMOVE)) Platform::DispatchMessageW(&msg);
            std::this_thread::sleep_for(5ms);
          }
          return Platform::LRESULT{0};
        },
        nullptr);
  });
  while (!pumping) std::this_thread::sleep_for(1ms);
  // The reply is posted while the other loop still owns the thread, so the wake message lands in
  // that loop.
  EXPECT_EQ(page.Post("/external/reply",
                      R"({"id":)" + (*call)["id"].asString() + R"(,"result":{"vt":8,"v":"key"}})")
                .first,
            204);
  otherLoop.join();
  // The wait must notice the answer within 3 s after the other loop ends.
  ASSERT_TRUE(log.WaitFor(1, 3s)) << "the wait never looked at the answer again";
  EXPECT_EQ(log.Entries()[0], "work 0 key");
}

// The page reports a missing function, and that failure must reach the worker's CallScript as an
// HRESULT.
TEST_F(ScriptBridgeTest, PageCallsAnsweredOnTheStreamReachTheWorker) {
  Log log;
  TestCommands() = [&](IBSDialog* host, const Variant&, const ScriptArgs&) {
    Variant result;
    const HRESULT hr = host->CallScript(u"missing", nullptr, 0, &result);
    log.Add(std::to_string(static_cast<std::uint32_t>(hr)));
    return Variant::I4(hr);
  };
  DialogThread dialog;
  EventStream stream(dialog.Port(), dialog.Token());
  ASSERT_TRUE(stream.WaitOpen());
  PageClient page(dialog.Port(), dialog.Token());
  ASSERT_EQ(page.Post("/external/asyncalld", R"({"callback":null,"name":{"vt":8,"v":"w"}})").first, 202);
  auto call = stream.Next();
  ASSERT_TRUE(call.has_value());
  // The page has no such function: it says so, and native code gets the script error.
  ASSERT_EQ(page.Post("/external/reply",
                      R"({"id":)" + (*call)["id"].asString() + R"(,"result":{"vt":0},"hr":2147614726})")
                .first,
            204);
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_EQ(log.Entries()[0], std::to_string(0x80020006u));
}

// No event stream is open, so there is no page to ask.
TEST_F(ScriptBridgeTest, WithoutAPagePageCallsFailAtOnce) {
  Log log;
  TestCommands() = [&](IBSDialog* host, const Variant&, const ScriptArgs&) {
    Variant result = Variant::Bstr(u"untouched");
    // result starts as "untouched" to show that a call that fails leaves it as it was.
    const HRESULT hr = host->CallScript(u"setProgress", nullptr, 0, &result);
    log.Add(std::to_string(static_cast<std::uint32_t>(hr)) + " " + Text(result));
    return Variant{};
  };
  DialogThread dialog;
  PageClient page(dialog.Port(), dialog.Token());
  ASSERT_EQ(page.Post("/external/asyncalld", R"({"callback":null,"name":{"vt":8,"v":"w"}})").first, 202);
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_EQ(log.Entries()[0],
            std::to_string(static_cast<std::uint32_t>(UI::DISP_E_UNKNOWNNAME)) + " untouched");
}

// The first timing is 5 s so waits do not end by themselves. The second is 100 ms, and a closed
// stream must be noticed within that span.
TEST_F(ScriptBridgeTest, CallsWaitingForAPageThatIsGoneAreReleased) {
  Log log;
  TestCommands() = [&](IBSDialog* host, const Variant&, const ScriptArgs&) {
    const HRESULT hr = host->CallScript(u"f", nullptr, 0, nullptr);
    log.Add(std::to_string(static_cast<std::uint32_t>(hr)));
    return Variant{};
  };
  DialogThread dialog;
  dialog.Dialog()->SetBridgeTimings(5s, 100ms);
  PageClient page(dialog.Port(), dialog.Token());
  const std::string work = R"({"callback":null,"name":{"vt":8,"v":"w"}})";

  // A newer page load takes the stream over: calls waiting on the old one fail, and the
  // old stream ends.
  auto first = std::make_unique<EventStream>(dialog.Port(), dialog.Token(), "one");
  // The first page's stream must be open before the call, so the call is sent to it.
  ASSERT_TRUE(first->WaitOpen());
  ASSERT_EQ(page.Post("/external/asyncalld", work).first, 202);
  ASSERT_TRUE(first->Next().has_value());
  // Opening a stream for another page takes over from "one".
  EventStream second(dialog.Port(), dialog.Token(), "two");
  ASSERT_TRUE(second.WaitOpen());
  ASSERT_TRUE(log.WaitFor(1));
  // The call that was waiting on page "one" ends with E_ABORT when "two" takes over.
  EXPECT_EQ(log.Entries()[0], std::to_string(static_cast<std::uint32_t>(Platform::E_ABORT)));
  EXPECT_TRUE(first->WaitEnded());

  // The stream's connection closes: a call waiting for it fails once that is noticed.
  ASSERT_EQ(page.Post("/external/asyncalld", work).first, 202);
  ASSERT_TRUE(second.Next().has_value());
  // Closing the connection, with no other page taking over, must also release the waiting call.
  second.Close();
  ASSERT_TRUE(log.WaitFor(2));
  EXPECT_EQ(log.Entries()[1], std::to_string(static_cast<std::uint32_t>(Platform::E_ABORT)));
}

// A callback of an asynchronous call must not reach the page while the page waits in a
// callc: it comes once the callc is done.
TEST_F(ScriptBridgeTest, CallbacksWaitUntilTheCallcIsDone) {
  Log log;
  TestCommands() = [&](IBSDialog* host, const Variant& name, const ScriptArgs&) {
    if (Is(name, u"quick")) {
      log.Add("quick");
      return Variant::I4(1);
    }
    Variant result;
    host->CallScript(u"hold", nullptr, 0, &result);  // the window thread serves messages meanwhile
    return result;
  };
  DialogThread dialog;
  EventStream stream(dialog.Port(), dialog.Token(), "pg");
  ASSERT_TRUE(stream.WaitOpen());
  PageClient page(dialog.Port(), dialog.Token());
  PageClient other(dialog.Port(), dialog.Token());
  // Inside the page-call step of "slow", another client posts an asyncallc. The command itself
  // runs, but its callback must not appear on the stream within 300 ms.
  const Json::Value done = page.Callc(CallcBody(Variant::Bstr(u"slow")), [&](const Json::Value&) {
    EXPECT_EQ(other
                  .Post("/external/asyncallc",
                        R"({"page":"pg","seq":0,"callback":5,"name":{"vt":8,"v":"quick"},"args":[]})")
                  .first,
              202);
    EXPECT_TRUE(log.WaitFor(1));
    EXPECT_FALSE(stream.Next(300ms).has_value()) << "a callback reached the page inside callc";
    return PageClient::Parse(R"({"vt":8,"v":"held"})");
  });
  EXPECT_EQ(done, PageClient::Parse(R"({"vt":8,"v":"held"})"));
  // Once the callc is done, the held callback is delivered.
  auto callback = stream.Next();
  ASSERT_TRUE(callback.has_value());
  EXPECT_EQ((*callback)["callback"].asInt(), 5);
  EXPECT_EQ((*callback)["result"], PageClient::Parse(R"({"vt":3,"v":1})"));
}

TEST_F(ScriptBridgeTest, ScriptSlotsReachThePageAsTheirKindOfCall) {
  // Keeps the object that CreateScriptObject hands over, so its vt and dispatch id can be logged.
  struct Consumer : UI::IScriptObjectConsumer {
    Variant object;
    void OnScriptObject(const VARIANT& o) override { object = o; }
  };
  Log log;
  TestCommands() = [&](IBSDialog* host, const Variant& name, const ScriptArgs&) {
    // "fit" runs through callc on the window thread. SetSize(-1, 0) there asks the page to measure
    // itself.
    if (Is(name, u"fit")) return Variant::I4(host->SetSize(-1, 0));
    Variant got;
    Consumer consumer;
    log.Add("set " + std::to_string(host->SetScriptProperty(u"answer", Variant::I4(3))));
    const HRESULT got_hr = host->GetScriptProperty(u"answer", &got);
    log.Add("get " + std::to_string(got_hr) + " " + std::to_string(got.lVal));
    log.Add("exec " + std::to_string(host->ExecScript(u"go()")));
    const HRESULT new_hr = host->CreateScriptObject(u"Date", &consumer);
    log.Add("new " + std::to_string(new_hr) + " " + std::to_string(consumer.object.vt) + ":" +
            std::to_string(consumer.object.dispatchId));
    // The same sizing call from a worker fails, with the HRESULT the log entry below expects.
    log.Add("size " + std::to_string(static_cast<std::uint32_t>(host->SetSize(-1, -1))));
    return Variant{};
  };
  DialogThread dialog;
  EventStream stream(dialog.Port(), dialog.Token());
  ASSERT_TRUE(stream.WaitOpen());
  PageClient page(dialog.Port(), dialog.Token());
  ASSERT_EQ(page.Post("/external/asyncalld", R"({"callback":null,"name":{"vt":8,"v":"slots"}})").first, 202);
  // One answer for each page call, in the order set, get, exec and construct. The last returns
  // dispatch id 4.
  const char* answers[] = {R"({"vt":0})", R"({"vt":3,"v":3})", R"({"vt":0})", R"({"vt":9,"v":4})"};
  std::vector<std::string> kinds;
  for (const char* answer : answers) {
    auto call = stream.Next();
    ASSERT_TRUE(call.has_value());
    kinds.push_back((*call)["kind"].asString() + " " + (*call)["name"].asString() + " " +
                    PageClient::Write((*call)["args"]));
    page.Post("/external/reply", R"({"id":)" + (*call)["id"].asString() + R"(,"result":)" + answer + "}");
  }
  // exec has an empty name and carries its script text as the only argument.
  EXPECT_EQ(kinds, (std::vector<std::string>{"set answer [{\"v\":3,\"vt\":3}]", "get answer []",
                                             "exec  [{\"v\":\"go()\",\"vt\":8}]", "construct Date []"}));
  ASSERT_TRUE(log.WaitFor(5));
  EXPECT_EQ(log.Entries()[0], "set 0");
  EXPECT_EQ(log.Entries()[1], "get 0 3");
  EXPECT_EQ(log.Entries()[2], "exec 0");
  EXPECT_EQ(log.Entries()[3], "new 0 9:4");
  // Sizing belongs to the window thread.
  EXPECT_EQ(log.Entries()[4], "size " + std::to_string(0x8001010Eu));

  // On the window thread, fitting measures the page.
  Json::Value measured;
  // The measure call is answered with "800,580", and SetSize then returns 0.
  const Json::Value fit = page.Callc(CallcBody(Variant::Bstr(u"fit")), [&](const Json::Value& call) {
    measured = call;
    return PageClient::Parse(R"({"vt":8,"v":"800,580"})");
  });
  EXPECT_EQ(measured["kind"], "measure");
  EXPECT_EQ(fit, PageClient::Parse(R"({"vt":3,"v":0})"));
}

TEST_F(ScriptBridgeTest, ChromeElementsActOnTheWindowAndNotify) {
  Log log;
  std::atomic<Platform::DWORD> notifiedOn{0};
  TestCommands() = [&](IBSDialog*, const Variant& name, const ScriptArgs& args) {
    notifiedOn = Platform::GetCurrentThreadId();
    log.Add(Text(name) + " " + Text(args[0]));
    return Variant{};
  };
  DialogThread dialog;
  Platform::HWND hwnd = dialog.Dialog()->GetHwnd();
  PageClient page(dialog.Port(), dialog.Token());
  // Builds the chrome request body. A target is added only when one is given.
  auto chrome = [&](const char* id, const char* event, const char* target = nullptr) {
    std::string body = std::string(R"({"id":")") + id + R"(","event":")" + event + "\"";
    if (target) body += std::string(R"(,"target":")") + target + "\"";
    return page.Post("/external/chrome", body + "}").first;
  };
  // Each click changes the window, then notifies the handler with ui_notify and the element id.
  // The WaitFor calls make sure the window thread has handled a click before the window state is
  // checked.
  EXPECT_EQ(chrome("ui_minimize", "click"), 204);
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_TRUE(Platform::IsIconic(hwnd));
  EXPECT_EQ(chrome("ui_maximize", "click"), 204);
  ASSERT_TRUE(log.WaitFor(2));
  EXPECT_TRUE(Platform::IsZoomed(hwnd));
  EXPECT_EQ(chrome("ui_restore", "click"), 204);
  ASSERT_TRUE(log.WaitFor(3));
  EXPECT_FALSE(Platform::IsZoomed(hwnd));
  EXPECT_FALSE(Platform::IsIconic(hwnd));
  // Dragging the title bar is no click: nothing to notify.
  EXPECT_EQ(chrome("ui_title", "mousedown", "ui_quit"), 204);
  // A title mousedown, with or without a target, gives 204 but sends no notification.
  EXPECT_EQ(chrome("ui_title", "mousedown", ""), 204);
  EXPECT_EQ(chrome("ui_close", "click"), 204);  // the cancel action does nothing
  EXPECT_EQ(chrome("ui_menu", "click"), 204);   // no menu here
  // Five notifications so far: three window buttons, close and menu. The window must still exist.
  ASSERT_TRUE(log.WaitFor(5));
  EXPECT_TRUE(Platform::IsWindow(hwnd));
  EXPECT_EQ(chrome("ui_quit", "click"), 204);
  // ui_quit notifies, then ends the window thread's message loop.
  EXPECT_TRUE(dialog.JoinWithin(10s)) << "ui_quit did not end the message loop";
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"ui_notify ui_minimize", "ui_notify ui_maximize",
                                                     "ui_notify ui_restore", "ui_notify ui_close",
                                                     "ui_notify ui_menu", "ui_notify ui_quit"}));
  // Notifications run on the window thread.
  EXPECT_EQ(notifiedOn.load(), dialog.ThreadId());
}

// A global, because the handler is a plain function pointer with no capture. Each test that uses
// it resets it first.
int g_closeMessages = 0;
int CountClose(IBSDialog*, Platform::UINT message, Platform::WPARAM, Platform::LPARAM) {
  if (message == Platform::WM_CLOSE) ++g_closeMessages;
  return 0;
}

TEST_F(ScriptBridgeTest, ClosingTheLastDialogEndsTheMessageLoop) {
  g_closeMessages = 0;
  auto params = DialogThread::DefaultParams();
  params.messageHandler = &CountClose;
  DialogThread dialog(params);
  ASSERT_NE(dialog.Dialog(), nullptr);
  auto open = UI::GetOpenDialogs();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0], dialog.Dialog());
  // WM_CLOSE is posted from this thread and handled on the dialog's thread.
  Platform::PostMessageW(dialog.Dialog()->GetHwnd(), Platform::WM_CLOSE, 0, 0);
  EXPECT_TRUE(dialog.JoinWithin(10s)) << "no quit message after the last dialog closed";
  EXPECT_TRUE(UI::GetOpenDialogs().empty());
  // The message handler saw exactly one WM_CLOSE.
  EXPECT_EQ(g_closeMessages, 1);
}

TEST_F(ScriptBridgeTest, ARecordOfAnotherSizeMakesNoDialog) {
  auto params = DialogThread::DefaultParams();
  // A size 4 bytes smaller than the record's size is refused, as is a null pointer, and no dialog
  // is left open.
  params.size = sizeof(UI::DialogCreateParams) - 4;
  EXPECT_EQ(UI::CreateBSDialog(&params), nullptr);
  EXPECT_EQ(UI::CreateBSDialog(nullptr), nullptr);
  EXPECT_TRUE(UI::GetOpenDialogs().empty());
}

TEST_F(ScriptBridgeTest, ListensOnTarnvikPortWhenGivenOne) {
  int port = 0;
  {
    // While first holds the port, a dialog asked to use that same port gets none. A value that is
    // not a number gets none either.
    DialogThread first;
    port = first.Port();
    // A port that is taken, or no port at all, makes no dialog.
    setenv("TARNVIK_PORT", std::to_string(port).c_str(), 1);
    DialogThread taken;
    EXPECT_EQ(taken.Dialog(), nullptr);
    setenv("TARNVIK_PORT", "80x", 1);
    DialogThread garbage;
    EXPECT_EQ(garbage.Dialog(), nullptr);
  }
  // first has closed, so the port is free again.
  setenv("TARNVIK_PORT", std::to_string(port).c_str(), 1);
  DialogThread dialog;
  // Unset right after creation, so later dialogs pick their own port.
  unsetenv("TARNVIK_PORT");
  ASSERT_NE(dialog.Dialog(), nullptr);
  EXPECT_EQ(dialog.Port(), port);
  EXPECT_EQ(dialog.Dialog()->PageUrl().rfind("http://127.0.0.1:" + std::to_string(port) + "/200#token=", 0),
            0u);
}

// With no command handler, callc answers {"vt":0}, and asyncalld still sends its callback with an
// empty result.
TEST_F(ScriptBridgeTest, WithoutACommandHandlerCallsGiveNoValue) {
  auto params = DialogThread::DefaultParams();
  params.commandHandler = nullptr;
  DialogThread dialog(params);
  EventStream stream(dialog.Port(), dialog.Token());
  ASSERT_TRUE(stream.WaitOpen());
  PageClient page(dialog.Port(), dialog.Token());
  EXPECT_EQ(page.Callc(CallcBody(Variant::Bstr(u"quit"))), PageClient::Parse(R"({"vt":0})"));
  ASSERT_EQ(page.Post("/external/asyncalld", R"({"callback":3,"name":{"vt":8,"v":"quit"}})").first, 202);
  auto callback = stream.Next();
  ASSERT_TRUE(callback.has_value());
  EXPECT_EQ((*callback)["callback"].asInt(), 3);
  EXPECT_EQ((*callback)["result"], PageClient::Parse(R"({"vt":0})"));
}

}  // namespace
}  // namespace Kavrel::Test
