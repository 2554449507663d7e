// Round trips of the page bridge against a headless dialog, in one run:
//   RawHttp            a GET of a static file (the transport alone)
//   Callc              a synchronous callc of a command that returns at once
//   PageCallFromWorker CallScript from a worker thread, answered by the "page" (a client
//                      that reads the event stream and replies, as the page's shim does)
//   CallcUnderHostileConnections
//                      Callc while 200 other connections trickle header lines that
//                      never end (each reopened when the server drops it)
// Goals: Callc within 3 times RawHttp; under the 200 connections every callc answered
// within 100 ms. The ratio and the slowest callc are printed at the end.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

#include "support/BridgeHarness.h"

namespace {

using namespace Kavrel;
using namespace Kavrel::Test;

// One dialog, one page client and one answering page for the whole run.
struct Bench {
  Bench() {
    TestCommands() = [](UI::IBSDialog*, const Variant&, const UI::ScriptArgs& args) { return args[0]; };
    dialog = std::make_unique<DialogThread>();
    page = std::make_unique<PageClient>(dialog->Port(), dialog->Token());
    raw = std::make_unique<httplib::Client>("127.0.0.1", dialog->Port());
    raw->set_tcp_nodelay(true);
    raw->set_keep_alive(true);
    answering = std::thread([this] { AnswerPageCalls(); });
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return connected; });
  }
  ~Bench() {
    stop = true;
    if (streamClient) streamClient->stop();
    answering.join();
    page.reset();
    raw.reset();
    dialog.reset();
  }

  // Plays the page: every call on the stream is answered at once with its first
  // argument.
  void AnswerPageCalls() {
    streamClient = std::make_unique<httplib::Client>("127.0.0.1", dialog->Port());
    streamClient->set_tcp_nodelay(true);
    streamClient->set_read_timeout(std::chrono::seconds(3600));  // idle between benchmarks
    PageClient replies(dialog->Port(), dialog->Token());
    std::string buffer;
    streamClient->Get("/external/events", {{"X-Kavrel-Token", dialog->Token()}},
                      [&](const char* data, size_t n) {
                        {
                          std::lock_guard lock(mutex);
                          connected = true;
                        }
                        ready.notify_all();
                        buffer.append(data, n);
                        for (size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
                          const std::string block = buffer.substr(0, end);
                          buffer.erase(0, end + 2);
                          if (block.rfind("data: ", 0) != 0) continue;
                          const Json::Value event = PageClient::Parse(block.substr(6));
                          Json::Value reply;
                          reply["id"] = event["id"];
                          reply["result"] = event["args"][0];
                          replies.Post("/external/reply", PageClient::Write(reply));
                        }
                        return !stop;
                      });
  }

  std::unique_ptr<DialogThread> dialog;
  std::unique_ptr<PageClient> page;
  std::unique_ptr<httplib::Client> raw;
  std::unique_ptr<httplib::Client> streamClient;
  std::thread answering;
  std::mutex mutex;
  std::condition_variable ready;
  bool connected = false;
  std::atomic<bool> stop{false};
};

Bench* g_bench = nullptr;
std::map<std::string, double> g_meanMicros;
double g_slowestHostileMs = 0;

// Connections that send a request line and then a header line every 100 ms, forever.
class TricklingCrowd {
 public:
  TricklingCrowd(int port, size_t count) : port_(port), sockets_(count, -1) {
    for (int& fd : sockets_) fd = Open();
    thread_ = std::thread([this] {
      while (!stop_) {
        for (int& fd : sockets_)
          if (fd < 0 || ::send(fd, "X: 1\r\n", 6, MSG_NOSIGNAL) != 6) {
            if (fd >= 0) ::close(fd);
            fd = Open();
          }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~TricklingCrowd() {
    stop_ = true;
    thread_.join();
    for (int fd : sockets_)
      if (fd >= 0) ::close(fd);
  }

 private:
  int Open() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    ::send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
    return fd;
  }

  int port_;
  std::vector<int> sockets_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void Record(benchmark::State& state, const char* name) {
  state.SetItemsProcessed(state.iterations());
  (void)name;
}

void RawHttp(benchmark::State& state) {
  for (auto _ : state) {
    auto result = g_bench->raw->Get("/favicon.ico");
    if (!result || result->status != 204) state.SkipWithError("raw request failed");
  }
  Record(state, "RawHttp");
}

void Callc(benchmark::State& state) {
  const std::string body = CallcBody(Variant::Bstr(u"echo"), {Variant::I4(1)});
  for (auto _ : state) {
    auto [status, answer] = g_bench->page->Post("/external/callc", body);
    if (status != 200 || answer.find("\"done\"") == std::string::npos) state.SkipWithError("callc failed");
  }
  Record(state, "Callc");
}

void PageCallFromWorker(benchmark::State& state) {
  UI::IBSDialog* host = g_bench->dialog->Dialog();
  const Variant args[] = {Variant::I4(7)};
  for (auto _ : state) {
    Variant result;
    const Platform::HRESULT hr = host->CallScript(u"f", args, 1, &result);
    if (hr != Platform::S_OK || result.lVal != 7) {
      std::fprintf(stderr, "page call: hr %08x vt %d v %d\n", static_cast<unsigned>(hr), result.vt,
                   result.lVal);
      state.SkipWithError("page call failed");
    }
  }
  Record(state, "PageCallFromWorker");
}

void CallcUnderHostileConnections(benchmark::State& state) {
  TricklingCrowd crowd(g_bench->dialog->Port(), 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string body = CallcBody(Variant::Bstr(u"echo"), {Variant::I4(1)});
  // A fresh connection each time, as a page whose kept connection was dropped would.
  double slowest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    PageClient client(g_bench->dialog->Port(), g_bench->dialog->Token());
    auto [status, answer] = client.Post("/external/callc", body);
    slowest = std::max(slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (status != 200 || answer.find("\"done\"") == std::string::npos) state.SkipWithError("callc failed");
  }
  g_slowestHostileMs = std::max(g_slowestHostileMs, slowest);
  state.counters["slowest_ms"] = slowest;
  Record(state, "CallcUnderHostileConnections");
}

BENCHMARK(RawHttp)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(Callc)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(PageCallFromWorker)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(CallcUnderHostileConnections)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Collects the mean time per iteration so that the ratio can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (!run.error_occurred && run.iterations > 0)
        g_meanMicros[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Bench bench;
  g_bench = &bench;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  g_bench = nullptr;
  const double raw = g_meanMicros["RawHttp/min_time:1.000"];
  const double callc = g_meanMicros["Callc/min_time:1.000"];
  const double page = g_meanMicros["PageCallFromWorker/min_time:1.000"];
  if (raw > 0) {
    std::printf("callc / raw round trip: %.2f (goal: at most 3)\n", callc / raw);
    std::printf("page call / raw round trip: %.2f\n", page / raw);
  }
  std::printf("slowest callc under 200 trickling connections: %.1f ms (goal: at most 100)\n", g_slowestHostileMs);
  benchmark::Shutdown();
  return 0;
}
