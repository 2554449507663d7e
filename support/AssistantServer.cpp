/*
 * Runs the assistant-server binary as a child process for tests and queries its statistics over
 * loopback HTTP. Start spawns it with pipes on stdin and stdout and waits up to 20 seconds for
 * start-up lines ending in "ready". It keeps the reported URLs, ports and CA file, the pid and the
 * write end of the child's stdin. Stop terminates the child, closes that pipe, removes any
 * temporary state directory Start created and clears the URLs. Stats and ResetStats need a running
 * child and talk to the HTTP port parsed from its URL.
 */
#include "support/AssistantServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "support/TempMachine.h"

extern char** environ;

namespace Kavrel::Test {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero so callers can treat zero as expired; poll would wait without limit on a
// negative timeout.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Reads the server's start-up lines until "ready", EOF or the deadline.
std::vector<std::string> ReadStartupLines(int fd, Clock::time_point deadline) {
  std::vector<std::string> lines;
  std::string pending;
  char buf[512];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ms = RemainingMs(deadline);
    // A timeout, poll error, EOF or read error ends reading with the complete lines so far; the
    // caller sees failure because the last line is not "ready".
    if (ms == 0 || poll(&p, 1, ms) <= 0) return lines;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return lines;
    pending.append(buf, static_cast<size_t>(n));
    size_t eol;
    // Output arrives in arbitrary chunks, so only whole lines are split off and a partial line
    // waits in pending; chunks "http: x\nre" and "ady\n" give "http: x" then "ready".
    while ((eol = pending.find('\n')) != std::string::npos) {
      lines.push_back(pending.substr(0, eol));
      pending.erase(0, eol + 1);
      if (lines.back() == "ready") return lines;
    }
  }
}

std::optional<std::string> ValueAfter(const std::vector<std::string>& lines, const std::string& key) {
  // rfind with position 0 is a prefix test, and the first matching line wins.
  for (const auto& line : lines)
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  return std::nullopt;
}

int PortOf(const std::string& url) {
  size_t colon = url.rfind(':');
  if (colon == std::string::npos) return 0;
  return std::atoi(url.c_str() + colon + 1);
}

// One request on a fresh connection ("Connection: close"); the whole answer, or
// nothing on failure. Plain sockets keep the helper free of the client under test.
std::optional<std::string> Exchange(int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // Ten-second send and receive timeouts keep a hung server from blocking the test indefinitely.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::optional<std::string> answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    std::string data;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) data.append(buf, static_cast<size_t>(n));
    // Only a clean close by the server (recv returning 0) yields an answer; a timeout or error
    // discards any bytes already received.
    if (n == 0) answer = std::move(data);
  }
  close(fd);
  return answer;
}

bool IsOk(const std::string& answer) { return answer.rfind("HTTP/1.1 200 ", 0) == 0; }

// Finds the first occurrence of the quoted key, then reads a base-10 integer after the next colon;
// for {"requests": 7} strtoll skips the space and gives 7, and no digits gives nullopt.
std::optional<int64_t> JsonNumber(const std::string& json, const std::string& key) {
  std::string quoted = "\"" + key + "\"";
  size_t at = json.find(quoted);
  if (at == std::string::npos) return std::nullopt;
  at = json.find(':', at + quoted.size());
  if (at == std::string::npos) return std::nullopt;
  char* end = nullptr;
  long long v = std::strtoll(json.c_str() + at + 1, &end, 10);
  if (end == json.c_str() + at + 1) return std::nullopt;
  return v;
}

}  // namespace

AssistantServer::AssistantServer() = default;

AssistantServer::~AssistantServer() { Stop(); }

bool AssistantServer::Start(const fs::path& rootDir, const AssistantServerOptions& options) {
  // Stopping first lets a second Start replace a running server instead of leaking it.
  Stop();
  fs::path stateDir = options.stateDir;
  // A temporary directory is made, and later removed by Stop, only when the caller supplies no
  // state directory.
  if (stateDir.empty()) {
    ownStateDir_ = MakeTempDir("kavrel-assistant-server");
    if (ownStateDir_.empty()) return false;
    stateDir = ownStateDir_;
  }

  std::vector<std::string> args = {(BinDir() / "assistant-server").string(),
                                   "--http-port", std::to_string(options.httpPort),
                                   "--https-port", std::to_string(options.httpsPort),
                                   "--state", stateDir.string(), "--exit-on-stdin-eof"};
  if (!rootDir.empty()) {
    args.push_back("--root");
    args.push_back(rootDir.string());
  }
  if (!options.checklist.empty()) {
    args.push_back("--checklist");
    args.push_back(options.checklist.string());
  }
  if (!options.tokenKeyFile.empty()) {
    args.push_back("--token-key-file");
    args.push_back(options.tokenKeyFile.string());
  }
  if (!options.reportDir.empty()) {
    args.push_back("--report-dir");
    args.push_back(options.reportDir.string());
  }
  for (const std::string& origin : options.allowedOrigins) {
    args.push_back("--allow-origin");
    args.push_back(origin);
  }
  std::vector<char*> argv;
  // These pointers point into the strings held by args, so args must stay alive and unchanged
  // until posix_spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Our ends are close-on-exec, so other children the test starts do not hold the
  // server's input open after we are gone.
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends at once, so closing in[1] gives the server EOF on stdin and
  // the server's exit gives EOF on out[0].
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return false;
  }
  pid_ = pid;
  // Holding this write end keeps a server started with --exit-on-stdin-eof alive; closing it in
  // Stop, or this process ending, lets the server exit.
  stdinFd_ = in[1];

  auto lines = ReadStartupLines(out[0], Clock::now() + std::chrono::seconds(20));
  close(out[0]);  // the server writes nothing after "ready"
  auto http = ValueAfter(lines, "http: ");
  auto https = ValueAfter(lines, "https: ");
  auto ca = ValueAfter(lines, "ca: ");
  // Start succeeds only when the last line is "ready" and all three keys were reported; otherwise
  // Stop kills the child and cleans up.
  if (lines.empty() || lines.back() != "ready" || !http || !https || !ca) {
    Stop();
    return false;
  }
  httpUrl_ = *http;
  httpsUrl_ = *https;
  httpPort_ = PortOf(httpUrl_);
  httpsPort_ = PortOf(httpsUrl_);
  caFile_ = *ca;
  return true;
}

void AssistantServer::Stop() {
  // SIGTERM first, then a poll every 10 ms for up to 5 seconds; if the child is still running it
  // gets SIGKILL and a blocking wait so no zombie is left.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  if (stdinFd_ >= 0) {
    close(stdinFd_);
    stdinFd_ = -1;
  }
  // The error_code overload keeps a failed removal from throwing out of Stop and the destructor.
  if (!ownStateDir_.empty()) {
    std::error_code ec;
    fs::remove_all(ownStateDir_, ec);
    ownStateDir_.clear();
  }
  httpUrl_.clear();
  httpsUrl_.clear();
  httpPort_ = httpsPort_ = 0;
  caFile_.clear();
}

// Returns a default object with ok false unless the server runs, answers 200 and the body has all
// four counters.
AssistantServerStats AssistantServer::Stats() const {
  AssistantServerStats stats;
  if (pid_ <= 0) return stats;
  auto answer = Exchange(httpPort_, "GET /stats HTTP/1.1\r\nHost: 127.0.0.1:" +
                                        std::to_string(httpPort_) + "\r\nConnection: close\r\n\r\n");
  if (!answer || !IsOk(*answer)) return stats;
  auto connections = JsonNumber(*answer, "connections");
  auto http = JsonNumber(*answer, "http_connections");
  auto https = JsonNumber(*answer, "https_connections");
  auto requests = JsonNumber(*answer, "requests");
  if (!connections || !http || !https || !requests) return stats;
  stats.connections = *connections;
  stats.httpConnections = *http;
  stats.httpsConnections = *https;
  stats.requests = *requests;
  stats.ok = true;
  return stats;
}

// Returns false when no server runs or the reset is not answered with 200.
bool AssistantServer::ResetStats() const {
  if (pid_ <= 0) return false;
  auto answer = Exchange(httpPort_, "POST /stats/reset HTTP/1.1\r\nHost: 127.0.0.1:" +
                                        std::to_string(httpPort_) +
                                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  return answer && IsOk(*answer);
}

}  // namespace Kavrel::Test
