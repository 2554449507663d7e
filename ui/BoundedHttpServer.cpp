/*
 * Serves HTTP/1.1 on a loopback port with one poll thread and a pool of worker threads. The poller
 * owns every connection that is waiting for a head: it reads without blocking, parses, refuses bad
 * heads itself and hands complete ones to the workers through the `ready` queue. A worker makes
 * the socket blocking, checks the body framing and `admit`, reads the body, calls `handle` and
 * writes the answer. It then gives the connection back through `returned` and the wake pipe, or
 * closes it. The queues, the busy set and the counters are shared under one mutex; `Stop` sets
 * `stopping`, joins the poller first, then gives the workers a grace period before shutting down
 * their sockets.
 */
#include "ui/BoundedHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "platform/kernel/Trace.h"
#include "platform/winsock/SocketOptions.h"

namespace Kavrel::UI::Http {

namespace {

using Clock = std::chrono::steady_clock;

// A peer that stops reading an answer loses its connection after this long.
constexpr int kSendTimeoutSeconds = 10;
// After a refusal the rest of what the peer sends is read and dropped for a while, so
// that closing does not reset the connection before the peer has read the answer.
constexpr std::chrono::milliseconds kLinger{1000};
// How long stopping lets answers in progress finish.
constexpr std::chrono::milliseconds kStopGrace{2000};

// One client socket with its read buffer and parse state. It moves between the poller's table, the
// ready queue, a worker and the returned list, owned by one of them at a time through a
// unique_ptr.
struct Connection {
  int fd = -1;
  std::string buffer;  // bytes read and not yet used: a head, maybe part of a body
  // When the poller closes or refuses it; set from headDeadline, idleDeadline or kLinger depending
  // on its state.
  Clock::time_point deadline;
  RequestHead head;
  // How many bytes of buffer the head takes, so the worker can erase them and keep what follows.
  size_t headLength = 0;
  bool lingering = false;  // answered and half closed: its input is dropped until it ends

  // The fd is closed here, so dropping the pointer anywhere ends the connection.
  ~Connection() {
    if (fd >= 0) ::close(fd);
  }
};

using ConnectionPtr = std::unique_ptr<Connection>;

// Sockets from accept4 are non-blocking; a worker switches to blocking I/O and back again before
// handing the connection back. A failed F_GETFL leaves the flags unchanged.
void SetBlocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

// Sends everything or fails: a partial send loops over the rest and EINTR retries. MSG_NOSIGNAL
// turns a closed peer into an error rather than SIGPIPE. A send that returns 0, or fails on the
// SO_SNDTIMEO timeout set in Serve, gives false.
bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// Content-Length is left out for 1xx, 204 and 304. So a 204 carries none, while a 200 with an
// empty body gets "Content-Length: 0"; a chunked answer gets Transfer-Encoding instead.
std::string SerializeHead(const Response& response, size_t contentLength, bool chunked, bool close) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + ReasonPhrase(response.status) + "\r\n";
  for (const auto& [name, value] : response.fields) out += name + ": " + value + "\r\n";
  if (chunked) {
    out += "Transfer-Encoding: chunked\r\n";
  } else if (response.status >= 200 && response.status != 204 && response.status != 304) {
    out += "Content-Length: " + std::to_string(contentLength) + "\r\n";
  }
  out += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
  out += "\r\n";
  return out;
}

// Refusals are plain text with a trailing newline, are not cached and end the connection.
Response PlainAnswer(int status, std::string text) {
  Response response;
  response.status = status;
  response.body = std::move(text) + "\n";
  response.Set("Content-Type", "text/plain; charset=utf-8");
  response.Set("Cache-Control", "no-store");
  response.close = true;
  return response;
}

class ChunkSink : public StreamSink {
 public:
  explicit ChunkSink(int fd) : fd_(fd) {}
  // Frames each write as one chunk: the size in hex, CRLF, the bytes, CRLF; 300 bytes become
  // "12c\r\n", then the bytes, then "\r\n". An empty write is skipped because a zero-size chunk is
  // the end marker that Respond sends itself. Twenty chars hold any 64-bit size in hex.
  bool Write(std::string_view bytes) override {
    if (bytes.empty()) return true;
    char size[20];
    const auto end = std::to_chars(size, size + sizeof size, bytes.size(), 16).ptr;
    std::string chunk(size, end);
    chunk += "\r\n";
    chunk.append(bytes);
    chunk += "\r\n";
    return SendAll(fd_, chunk);
  }

 private:
  int fd_;
};

}  // namespace

const char* ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

class BoundedHttpServer::Impl {
 public:
  ServerLimits limits;
  Admit admit;
  Handle handle;
  Decorate decorate;
  int listenFd = -1;
  // A non-blocking pipe: a byte written to it interrupts the poller's poll, so the poller picks up
  // returned connections or notices stopping.
  int wakeRead = -1;
  int wakeWrite = -1;
  int port = 0;
  // Read without the mutex by the poller, the workers and Respond's stream loop; `stopped` is
  // touched only by Stop.
  std::atomic<bool> stopping{false};
  bool stopped = false;
  std::thread poller;
  std::vector<std::thread> workers;

  std::mutex mutex;  // guards everything below
  std::condition_variable readyChanged;
  std::condition_variable busyChanged;
  std::deque<ConnectionPtr> ready;     // whole heads, for the workers
  std::vector<ConnectionPtr> returned;  // answered, waiting for their next head
  std::unordered_set<int> busy;        // sockets a worker holds
  // Set by the poller before each poll, for Snapshot. connectionCount counts each open connection
  // from accept to close, against maxConnections.
  size_t waitingCount = 0;
  size_t connectionCount = 0;

  ~Impl() {
    for (int fd : {listenFd, wakeRead, wakeWrite})
      if (fd >= 0) ::close(fd);
  }

  // If the pipe is full the write fails, but a byte is then already pending, so the poller wakes
  // anyway.
  void Wake() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite, &byte, 1);
  }

  void PollLoop();
  void WorkerLoop();
  void Serve(ConnectionPtr connection);
  void Dispatch(ConnectionPtr connection);
  void RefuseNow(Connection& connection, int status, const char* why);
  bool Respond(Connection& connection, Response response, bool headOnly, bool keepAlive);
  void Forget(size_t count);
  void Linger(Connection& connection);
  static bool Drain(int fd, char* chunk, size_t size);
};

// Half-closes the sending side so the peer sees the end of the answer. It frees the buffer and
// gives the peer kLinger to stop sending before the poller closes the connection.
void BoundedHttpServer::Impl::Linger(Connection& connection) {
  ::shutdown(connection.fd, SHUT_WR);
  connection.lingering = true;
  connection.buffer = std::string();
  connection.deadline = Clock::now() + kLinger;
}

// Reads and drops what a lingering connection holds; false once the peer has closed.
bool BoundedHttpServer::Impl::Drain(int fd, char* chunk, size_t size) {
  // Reads until the socket would block. It returns true while the connection is open (EAGAIN), and
  // false on end of stream or any other error.
  for (;;) {
    const ssize_t got = ::recv(fd, chunk, size, 0);
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// Workers also lower connectionCount in Serve's finish, hence the lock.
void BoundedHttpServer::Impl::Forget(size_t count) {
  std::lock_guard lock(mutex);
  connectionCount -= count;
}

// An answer from the head reader: one try without blocking, then the connection ends.
void BoundedHttpServer::Impl::RefuseNow(Connection& connection, int status, const char* why) {
  // Only one non-blocking send is tried, and a short send is not retried; the caller lingers
  // afterwards. Decorate runs here so refusals carry the owner's fields too.
  KAVREL_TRACE(bridge, "refused a request head (%d): %s", status, why);
  Response response = PlainAnswer(status, why);
  if (decorate) decorate(response);
  const std::string bytes = SerializeHead(response, response.body.size(), false, true) + response.body;
  [[maybe_unused]] const ssize_t ignored = ::send(connection.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Marks the socket busy before queuing it. Snapshot then counts it, and Stop's shutdown reaches it
// even while it still waits in ready.
void BoundedHttpServer::Impl::Dispatch(ConnectionPtr connection) {
  std::lock_guard lock(mutex);
  busy.insert(connection->fd);
  ready.push_back(std::move(connection));
  readyChanged.notify_one();
}

void BoundedHttpServer::Impl::PollLoop() {
  // The table of connections waiting for a head is private to this thread. Other threads reach it
  // only through `returned` and the wake pipe.
  std::vector<ConnectionPtr> waiting;
  std::vector<pollfd> fds;
  char chunk[4096];

  // Parses what a connection holds; true when it left the table (dispatched or closed).
  const auto advance = [&](ConnectionPtr& connection) {
    // A whole head goes to a worker and its slot becomes null; a refused head is answered and
    // lingers in place; an incomplete head stays waiting.
    const HeadParse parse = ParseRequestHead(connection->buffer, limits.head, &connection->head,
                                             &connection->headLength);
    switch (parse) {
      case HeadParse::Incomplete:
        return false;
      case HeadParse::Complete:
        Dispatch(std::move(connection));
        return true;
      case HeadParse::LineTooLong:
        RefuseNow(*connection, 431, "request line or header line too long");
        break;
      case HeadParse::HeadTooLarge:
        RefuseNow(*connection, 431, "request head too large");
        break;
      case HeadParse::Malformed:
        RefuseNow(*connection, 400, "malformed request head");
        break;
      case HeadParse::BadVersion:
        RefuseNow(*connection, 505, "HTTP/1.0 or HTTP/1.1 only");
        break;
    }
    Linger(*connection);
    return false;
  };

  while (!stopping) {
    std::vector<ConnectionPtr> back;
    {
      std::lock_guard lock(mutex);
      // Takes every returned connection in one step, so the lock is held only briefly.
      back.swap(returned);
    }
    for (auto& connection : back) {
      if (connection->lingering) {
        // A connection that a worker answered with a refusal is half closed here, on the poller
        // thread.
        Linger(*connection);
      } else {
        // Silent after its answer, it may wait long for its next request; part of one
        // already read has a head's time.
        connection->deadline =
            Clock::now() + (connection->buffer.empty() ? limits.idleDeadline : limits.headDeadline);
        // Leftover pipelined bytes may already hold the next head, so they are parsed before
        // waiting for more input.
        if (advance(connection)) continue;
      }
      waiting.push_back(std::move(connection));
    }
    // Removes the slots that Dispatch emptied.
    waiting.erase(std::remove(waiting.begin(), waiting.end(), nullptr), waiting.end());

    fds.clear();
    // fds[0] and fds[1] are the wake pipe and the listener; fds[i] for i >= 2 matches waiting[i -
    // 2], because the table does not change until the reads below.
    fds.push_back({wakeRead, POLLIN, 0});
    fds.push_back({listenFd, POLLIN, 0});
    auto nearest = Clock::time_point::max();
    for (const auto& connection : waiting) {
      fds.push_back({connection->fd, POLLIN, 0});
      nearest = std::min(nearest, connection->deadline);
    }
    // Sleeps until the nearest deadline, rounded up so it does not wake early. With 1.2 ms left it
    // waits 2 ms; a past deadline gives 0, and more than a minute is cut to 60 s. With no
    // connection waiting, only the pipe or the listener wakes it.
    int timeout = -1;
    if (nearest != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(nearest - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, 60000));
    }
    {
      std::lock_guard lock(mutex);
      waitingCount = waiting.size();
    }
    const int ready_ = ::poll(fds.data(), fds.size(), timeout);
    // Any error other than EINTR ends the loop. After EINTR the revents stay 0, so nothing below
    // is read.
    if (ready_ < 0 && errno != EINTR) break;
    if (stopping) break;
    if (fds[0].revents & POLLIN) {
      // Empties the pipe so it does not keep poll awake; the pipe is non-blocking, so the loop
      // stops at EAGAIN.
      while (::read(wakeRead, chunk, sizeof chunk) > 0) {
      }
    }
    // Reads first: a connection accepted now is not in fds yet.
    for (size_t i = 2; i < fds.size(); ++i) {
      auto& connection = waiting[i - 2];
      if (!fds[i].revents) continue;
      if (connection->lingering) {
        // Input on a lingering connection is dropped; the connection closes once the peer closes.
        if (!Drain(connection->fd, chunk, sizeof chunk)) {
          connection.reset();
          Forget(1);
        }
        continue;
      }
      bool closed = false;
      const bool wasSilent = connection->buffer.empty();
      // Reads until the socket would block, but never beyond maxHead + 1 bytes of buffer. With
      // maxHead 8192, a connection stops being read at 8193 bytes, and the parser judges what it
      // holds.
      while (connection->buffer.size() < limits.head.maxHead + 1) {
        const size_t room = std::min(sizeof chunk, limits.head.maxHead + 1 - connection->buffer.size());
        const ssize_t got = ::recv(connection->fd, chunk, room, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (got <= 0) {
          closed = true;
          break;
        }
        // Doubles the capacity, starting from at least 4096 and never past maxHead + 1, so a small
        // head does not reserve the whole limit.
        if (connection->buffer.capacity() < connection->buffer.size() + static_cast<size_t>(got))
          connection->buffer.reserve(std::min(std::max<size_t>(connection->buffer.capacity() * 2, 4096),
                                              limits.head.maxHead + 1));
        connection->buffer.append(chunk, static_cast<size_t>(got));
      }
      // A head has begun: from its first byte it has a head's time at the most.
      if (wasSilent && !connection->buffer.empty())
        connection->deadline = std::min(connection->deadline, Clock::now() + limits.headDeadline);
      // A peer may send its request and close its side at once: what it sent is served.
      if (!advance(connection) && closed) {
        connection.reset();
        Forget(1);
      }
    }
    // At its deadline, a connection holding part of a head gets a 408 and lingers. A silent or
    // lingering connection is closed without an answer.
    const auto now = Clock::now();
    for (auto& connection : waiting) {
      if (!connection || connection->deadline > now) continue;
      if (!connection->lingering && !connection->buffer.empty()) {
        RefuseNow(*connection, 408, "request head not complete in time");
        Linger(*connection);
        continue;
      }
      connection.reset();
      Forget(1);
    }
    waiting.erase(std::remove(waiting.begin(), waiting.end(), nullptr), waiting.end());

    // New sockets are accepted after the reads, so they are polled from the next round. The loop
    // runs until accept4 fails, usually with EAGAIN on the non-blocking listener.
    if (fds[1].revents & POLLIN) {
      for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        {
          std::lock_guard lock(mutex);
          // Beyond maxConnections a socket is closed before it is counted.
          if (connectionCount >= limits.maxConnections) {
            ::close(fd);
            KAVREL_TRACE(bridge, "connection refused: %zu open", connectionCount);
            continue;
          }
          ++connectionCount;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (waiting.size() >= limits.maxWaiting) {
          // The one waiting longest for its head makes room.
          auto oldest = std::min_element(waiting.begin(), waiting.end(),
                                         [](const auto& a, const auto& b) { return a->deadline < b->deadline; });
          oldest->reset();
          waiting.erase(oldest);
          Forget(1);
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        // A new connection has headDeadline to send its first head.
        connection->deadline = Clock::now() + limits.headDeadline;
        waiting.push_back(std::move(connection));
      }
    }
  }
  // On stop, the connections still in the table are uncounted and then closed by their
  // destructors.
  Forget(waiting.size());
  waiting.clear();
}

// Returns true only when the connection may carry another request: the whole answer was sent, and
// neither the response nor the client asked to close. A streamed answer is sent chunked with
// Connection: close. It runs until the callback returns false or stopping begins, and it always
// returns false; streamEnded runs on both of its paths.
bool BoundedHttpServer::Impl::Respond(Connection& connection, Response response, bool headOnly, bool keepAlive) {
  if (decorate) decorate(response);
  const bool close = response.close || !keepAlive || static_cast<bool>(response.stream);
  if (response.stream) {
    if (!SendAll(connection.fd, SerializeHead(response, 0, true, true))) {
      if (response.streamEnded) response.streamEnded();
      return false;
    }
    ChunkSink sink(connection.fd);
    while (!stopping && response.stream(sink)) {
    }
    SendAll(connection.fd, "0\r\n\r\n");
    if (response.streamEnded) response.streamEnded();
    return false;
  }
  std::string bytes = SerializeHead(response, response.body.size(), false, close);
  // For HEAD the body is left out, but Content-Length still gives its size.
  if (!headOnly) bytes += response.body;
  return SendAll(connection.fd, bytes) && !close;
}

void BoundedHttpServer::Impl::Serve(ConnectionPtr connection) {
  // Serve uses blocking I/O. SO_SNDTIMEO limits each send to kSendTimeoutSeconds, so a peer that
  // stops reading frees the worker.
  SetBlocking(connection->fd, true);
  const timeval sendTimeout{kSendTimeoutSeconds, 0};
  ::setsockopt(connection->fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
  const RequestHead& head = connection->head;
  const bool headOnly = head.method == "HEAD";

  // keep: back to the head reader for the next request; linger: answered with a
  // refusal, the head reader drops the rest; neither: closed now.
  const auto finish = [&](bool keep, bool linger = false) {
    // It must be the last use of the connection, which is moved into returned or dropped. busy is
    // cleared under the lock so that Stop's wait sees it. Once stopping, nothing is handed back:
    // the connection is uncounted here and then closed.
    bool handedBack = false;
    {
      std::lock_guard lock(mutex);
      busy.erase(connection->fd);
      busyChanged.notify_all();
      if ((keep || linger) && !stopping) {
        SetBlocking(connection->fd, false);
        connection->lingering = linger && !keep;
        returned.push_back(std::move(connection));
        handedBack = true;
      } else {
        --connectionCount;
      }
    }
    if (handedBack) Wake();
    connection.reset();
  };

  // How the body is framed, before anyone looks at it.
  size_t bodyLength = 0;
  std::optional<Response> refusal;
  if (head.Count("transfer-encoding") > 0) {
    refusal = PlainAnswer(411, "a Content-Length is required; no transfer coding");
  } else if (const size_t lengths = head.Count("content-length"); lengths > 0) {
    const std::string* value = head.Single("content-length");
    const char* begin = value ? value->data() : nullptr;
    const char* end = value ? value->data() + value->size() : nullptr;
    // The digit check refuses a sign, spaces and empty text; a null from Single also gives 400.
    if (!value || value->empty() ||
        !std::all_of(value->begin(), value->end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::from_chars(begin, end, bodyLength).ec != std::errc{}) {
      refusal = PlainAnswer(400, "bad Content-Length");
    } else if (bodyLength > limits.maxBody) {
      refusal = PlainAnswer(413, "request body too large");
    }
  }
  // admit sees only heads whose framing is good, and any answer it gives becomes a refusal.
  if (!refusal && admit) refusal = admit(head);
  if (refusal) {
    refusal->close = true;
    // A refusal closes the connection; lingering lets the unread body be dropped instead of the
    // connection being reset.
    Respond(*connection, std::move(*refusal), headOnly, false);
    return finish(false, true);
  }

  Request request;
  request.head = head;
  std::string& buffer = connection->buffer;
  // What followed the head may already be part of the body, or the whole body and more.
  buffer.erase(0, connection->headLength);
  if (bodyLength > buffer.size()) {
    // 100 Continue goes out only when body bytes are still missing.
    if (const std::string* expect = head.Single("expect"); expect && *expect == "100-continue")
      SendAll(connection->fd, "HTTP/1.1 100 Continue\r\n\r\n");
    const auto deadline = Clock::now() + limits.bodyDeadline;
    buffer.reserve(bodyLength);
    char chunk[16384];
    while (buffer.size() < bodyLength) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd one{connection->fd, POLLIN, 0};
      // The whole body shares one bodyDeadline. A timeout, a stop, a poll error or a closed peer
      // ends the connection without an answer.
      if (left <= 0 || ::poll(&one, 1, static_cast<int>(left)) <= 0 || stopping) return finish(false);
      // Never reads past the body, so any next request stays in the socket for the poller.
      const ssize_t got = ::recv(connection->fd, chunk, std::min(sizeof chunk, bodyLength - buffer.size()), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return finish(false);
      buffer.append(chunk, static_cast<size_t>(got));
    }
  }
  request.body = buffer.substr(0, bodyLength);
  // Bytes after the body are the start of a pipelined request; they stay in buffer for the poller
  // to parse.
  buffer.erase(0, bodyLength);
  buffer.shrink_to_fit();
  Response response = handle(request);
  // Keep-alive follows the client's head, and finish keeps the connection only when Respond
  // returns true.
  finish(Respond(*connection, std::move(response), headOnly, head.KeepAlive()));
}

void BoundedHttpServer::Impl::WorkerLoop() {
  for (;;) {
    ConnectionPtr connection;
    {
      std::unique_lock lock(mutex);
      // Stop wakes every worker. A connection still queued when stopping is closed when Stop
      // clears ready.
      readyChanged.wait(lock, [&] { return stopping || !ready.empty(); });
      if (stopping) return;
      connection = std::move(ready.front());
      ready.pop_front();
    }
    Serve(std::move(connection));
  }
}

std::unique_ptr<BoundedHttpServer> BoundedHttpServer::Start(int port, ServerLimits limits, Admit admit,
                                                            Handle handle, Decorate decorate, int* error) {
  auto impl = std::make_unique<Impl>();
  impl->limits = limits;
  impl->admit = std::move(admit);
  impl->handle = std::move(handle);
  impl->decorate = std::move(decorate);
  // On failure, ~Impl closes the fds already opened when impl is dropped.
  const auto fail = [&](int code) -> std::unique_ptr<BoundedHttpServer> {
    if (error) *error = code;
    return nullptr;
  };
  int pipeFds[2];
  if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) return fail(errno);
  impl->wakeRead = pipeFds[0];
  impl->wakeWrite = pipeFds[1];
  impl->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (impl->listenFd < 0) return fail(errno);
  Platform::SetExclusiveListenOptions(impl->listenFd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Only the loopback address is bound.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(impl->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail(errno);
  if (::listen(impl->listenFd, SOMAXCONN) != 0) return fail(errno);
  socklen_t length = sizeof address;
  ::getsockname(impl->listenFd, reinterpret_cast<sockaddr*>(&address), &length);
  impl->port = ntohs(address.sin_port);

  // The threads get the raw pointer; they are joined in Stop, which the destructor calls before
  // impl_ is freed.
  Impl* raw = impl.get();
  impl->poller = std::thread([raw] { raw->PollLoop(); });
  // There is at least one worker, even when limits.workers is 0.
  for (size_t i = 0; i < std::max<size_t>(limits.workers, 1); ++i)
    impl->workers.emplace_back([raw] { raw->WorkerLoop(); });
  if (error) *error = 0;
  return std::unique_ptr<BoundedHttpServer>(new BoundedHttpServer(std::move(impl)));
}

BoundedHttpServer::BoundedHttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BoundedHttpServer::~BoundedHttpServer() { Stop(); }

int BoundedHttpServer::Port() const { return impl_->port; }

BoundedHttpServer::Counts BoundedHttpServer::Snapshot() const {
  std::lock_guard lock(impl_->mutex);
  // waiting is as of the poller's last poll, and busy includes connections still queued in ready.
  return {impl_->waitingCount, impl_->busy.size()};
}

void BoundedHttpServer::Stop() {
  // Later calls do nothing.
  if (impl_->stopped) return;
  impl_->stopped = true;
  impl_->stopping = true;
  impl_->Wake();
  // The poller is joined first, so no new connections are dispatched while the workers end.
  if (impl_->poller.joinable()) impl_->poller.join();
  {
    std::unique_lock lock(impl_->mutex);
    impl_->readyChanged.notify_all();
    // Answers being written are let finish (the one to a quit click among them); reads
    // and writes still blocked after that end now.
    impl_->busyChanged.wait_for(lock, kStopGrace, [&] { return impl_->busy.empty(); });
    // shutdown, not close: the worker still owns the fd and closes it once its blocked call fails.
    for (int fd : impl_->busy) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& worker : impl_->workers)
    if (worker.joinable()) worker.join();
  std::lock_guard lock(impl_->mutex);
  // Connections left in the queues are closed by their destructors.
  impl_->ready.clear();
  impl_->returned.clear();
}

}  // namespace Kavrel::UI::Http
