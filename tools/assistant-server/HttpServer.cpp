#include "HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace AssistantServer {
namespace {

int ListenOnLoopback(int port, int& boundPort, std::string& error) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, SOMAXCONN) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    error = "port " + std::to_string(port) + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  boundPort = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

HttpServer::HttpServer(Stats& stats, const FileRoot& files, const ChecklistFile& checklist, PageEndpoints& page,
                       SSL_CTX* tls)
    : context_{stats, RouteContext{files, stats, checklist, page}, tls, stop_} {}

HttpServer::~HttpServer() {
  Stop();
  for (int fd : {httpFd_, httpsFd_, wakeFd_})
    if (fd >= 0) close(fd);
}

bool HttpServer::Listen(int httpPort, int httpsPort, std::string& error) {
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    error = std::string("eventfd: ") + std::strerror(errno);
    return false;
  }
  httpFd_ = ListenOnLoopback(httpPort, httpPort_, error);
  if (httpFd_ < 0) return false;
  httpsFd_ = ListenOnLoopback(httpsPort, httpsPort_, error);
  return httpsFd_ >= 0;
}

void HttpServer::Start() {
  acceptThreads_.emplace_back(&HttpServer::AcceptLoop, this, httpFd_, Transport::Http);
  acceptThreads_.emplace_back(&HttpServer::AcceptLoop, this, httpsFd_, Transport::Https);
}

void HttpServer::Stop() {
  stop_.Raise();
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
  }
  for (auto& t : acceptThreads_) t.join();
  acceptThreads_.clear();

  std::map<uint64_t, std::thread> threads;
  bool allDone;
  {
    std::unique_lock lock(connectionsMutex_);
    // Wakes threads blocked in reads and writes; waits and stalls end on the flag.
    for (int fd : connections_) shutdown(fd, SHUT_RDWR);
    allDone = connectionsDone_.wait_for(lock, std::chrono::seconds(5), [this] { return connections_.empty(); });
    threads.swap(threads_);
    finished_.clear();
  }
  // A thread stuck past the wait (it cannot be, short of a kernel hang) is left to
  // the process's exit rather than blocking it.
  for (auto& [id, thread] : threads) allDone ? thread.join() : thread.detach();
}

void HttpServer::JoinFinished() {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(connectionsMutex_);
    for (uint64_t id : finished_) {
      auto it = threads_.find(id);
      done.push_back(std::move(it->second));
      threads_.erase(it);
    }
    finished_.clear();
  }
  for (auto& thread : done) thread.join();
}

void HttpServer::AcceptLoop(int listenFd, Transport transport) {
  pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  while (!stop_.Raised()) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    JoinFinished();
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;  // the client gave up before we took it, or out of descriptors
    uint64_t epoch = context_.stats.CountConnection(transport);
    std::lock_guard lock(connectionsMutex_);
    if (stop_.Raised()) {
      close(fd);
      return;
    }
    uint64_t id = nextId_++;
    try {
      // Started under the lock, so the thread cannot report itself finished
      // before it is in the map.
      threads_.emplace(id, std::thread(&HttpServer::RunConnection, this, id, fd, transport, epoch));
      connections_.insert(fd);
    } catch (const std::system_error&) {
      close(fd);
    }
  }
}

void HttpServer::RunConnection(uint64_t id, int fd, Transport transport, uint64_t epoch) {
  ServeConnection(fd, transport, epoch, context_);
  std::lock_guard lock(connectionsMutex_);
  // Closed under the lock so that Stop never shuts down a reused descriptor.
  close(fd);
  connections_.erase(fd);
  finished_.push_back(id);
  connectionsDone_.notify_all();
}

}  // namespace AssistantServer
