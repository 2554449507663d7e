// The bounded server against peers that misbehave, over real loopback sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ui/BoundedHttpServer.h"

namespace Kavrel::Test {
namespace {

using namespace std::chrono_literals;
using UI::Http::BoundedHttpServer;
using UI::Http::Request;
using UI::Http::RequestHead;
using UI::Http::Response;
using UI::Http::ServerLimits;
using UI::Http::StreamSink;

// A plain TCP client that sends bytes and reads whatever comes back.
class RawClient {
 public:
  // Connects at once; a failure is kept in connected_ rather than thrown, and the descriptor is
  // still closed by the destructor.
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool Connected() const { return connected_; }

  bool Send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a send to a connection the server already closed into an error instead of
    // SIGPIPE; a partial send also counts as failure.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Reads until the peer closes or `limit` passes; `closed` tells which.
  std::string Read(std::chrono::milliseconds limit, bool* closed = nullptr, size_t enough = SIZE_MAX) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + limit;
    if (closed) *closed = false;
    // With `enough` set, reading stops once at least that many bytes are in, possibly overshooting
    // by one chunk.
    while (out.size() < enough) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd one{fd_, POLLIN, 0};
      // A poll timeout or error ends the read with `closed` still false, meaning the limit passed
      // while the peer stayed open.
      if (left.count() <= 0 || ::poll(&one, 1, static_cast<int>(left.count())) <= 0) break;
      char chunk[4096];
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      // Zero means the peer closed; an error is reported the same way.
      if (got <= 0) {
        if (closed) *closed = true;
        break;
      }
      out.append(chunk, static_cast<size_t>(got));
    }
    return out;
  }
  // Reads one whole answer with a Content-Length.
  std::string ReadAnswer(std::chrono::milliseconds limit = 5s) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const size_t headEnd = out.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        const size_t at = out.find("Content-Length: ");
        // The header counts only if it lies before the end of the head; without one the body is
        // taken as empty. For a head ending at 40 with length 3, the answer returns once 47 bytes
        // are in.
        const size_t length = at == std::string::npos || at > headEnd ? 0 : std::stoul(out.substr(at + 16));
        if (out.size() >= headEnd + 4 + length) return out;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return out;
      // Reads with enough = 1 so each round returns as soon as any bytes come, instead of waiting
      // out the whole limit on an open connection.
      const std::string more = Read(left, nullptr, 1);
      if (more.empty()) return out;
      out += more;
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

int Status(const std::string& answer) {
  // "HTTP/1.1 404 Not Found" gives 404 from the three digits at offset 9; anything else, including
  // an empty read, gives 0.
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

class BoundedHttpServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, read back through Port(). The first callback sees
  // only the head, before any body is read: "/refuse" gets 403 and nullopt lets the request go on.
  // The second counts handled requests and either streams or echoes "method path body". The third
  // adds a header to every answer, refusals included.
  void Start(ServerLimits limits = Fast()) {
    int error = 0;
    server_ = BoundedHttpServer::Start(
        0, limits,
        [this](const RequestHead& head) -> std::optional<Response> {
          admitted_++;
          if (head.path == "/refuse") {
            Response refused;
            refused.status = 403;
            return refused;
          }
          return std::nullopt;
        },
        [this](const Request& request) {
          handled_++;
          Response response;
          if (request.head.path == "/stream") {
            // Writes "part" for n = 0, 1 and 2 and returns false on the fourth call, or earlier if
            // a write fails, which ends the stream.
            response.stream = [n = 0](StreamSink& sink) mutable { return n++ < 3 && sink.Write("part"); };
            response.streamEnded = [this] { streamsEnded_++; };
            return response;
          }
          response.body = request.head.method + " " + request.head.path + " " + request.body;
          return response;
        },
        [](Response& response) { response.Set("X-Decorated", "yes"); }, &error);
    ASSERT_NE(server_, nullptr) << error;
  }
  // Short deadlines keep timeout tests under a second; maxBody 1000 makes a length of 1001 too
  // large, and maxLine 1024 makes a 2000-character path too long.
  static ServerLimits Fast() {
    ServerLimits limits;
    limits.head.maxLine = 1024;
    limits.head.maxHead = 4096;
    limits.headDeadline = 300ms;
    limits.idleDeadline = 1200ms;
    limits.bodyDeadline = 300ms;
    limits.maxBody = 1000;
    limits.maxWaiting = 8;
    limits.maxConnections = 16;
    limits.workers = 2;
    return limits;
  }
  int Port() const { return server_->Port(); }

  std::unique_ptr<BoundedHttpServer> server_;
  std::atomic<int> admitted_{0};
  std::atomic<int> handled_{0};
  std::atomic<int> streamsEnded_{0};
};

TEST_F(BoundedHttpServerTest, RefusesBadFramingBeforeTheBody) {
  Start();
  const struct {
    std::string request;
    int status;
  } cases[] = {
      {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
      {"POST /a HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", 413},
      {"POST /a HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", 400},
      {"POST /a HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"POST /a HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 400},
      {"POST /refuse HTTP/1.1\r\nContent-Length: 10\r\n\r\n", 403},
      {"GET /" + std::string(2000, 'a') + " HTTP/1.1\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\n" + std::string(5000, 'x'), 431},
      {"GET / HTTP/3.0\r\n\r\n", 505},
      {"GARBAGE\r\n\r\n", 400},
  };
  // A fresh connection per case, since every refusal closes the one it came on.
  for (const auto& c : cases) {
    RawClient client(Port());
    ASSERT_TRUE(client.Connected());
    client.Send(c.request);
    bool closed = false;
    const std::string answer = client.Read(3s, &closed);
    EXPECT_EQ(Status(answer), c.status) << c.request.substr(0, 60);
    EXPECT_TRUE(closed) << "the connection ends after a refusal";
    EXPECT_NE(answer.find("X-Decorated: yes"), std::string::npos);
  }
  // No case reaches the handler: each, the admission refusal included, is answered from the head
  // alone.
  EXPECT_EQ(handled_, 0);
}

TEST_F(BoundedHttpServerTest, KeepAlivePipeliningAndContinue) {
  Start();
  RawClient client(Port());
  // Two requests in one write, the first with a body.
  client.Send("POST /one HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /two HTTP/1.1\r\n\r\n");
  const std::string first = client.ReadAnswer();
  EXPECT_NE(first.find("POST /one abc"), std::string::npos) << first;
  // 13 is the length of "POST /one abc"; the second answer may already have arrived in the same
  // read as the first.
  std::string second = first.substr(first.find("POST /one abc") + 13);
  if (second.find("GET /two") == std::string::npos) second += client.ReadAnswer();
  EXPECT_NE(second.find("GET /two "), std::string::npos) << second;

  // A body that waits for 100 Continue.
  client.Send("POST /three HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  // "HTTP/1.1 100 Continue\r\n\r\n" is 25 bytes, so the read stops at the interim answer instead
  // of waiting out 2 s on the open connection.
  EXPECT_EQ(Status(client.Read(2s, nullptr, 25)), 100);
  client.Send("wxyz");
  EXPECT_NE(client.ReadAnswer().find("POST /three wxyz"), std::string::npos);

  // HEAD gives the length and no body; Connection: close ends it.
  client.Send("HEAD /four HTTP/1.1\r\nConnection: close\r\n\r\n");
  bool closed = false;
  const std::string head = client.Read(2s, &closed);
  EXPECT_NE(head.find("Content-Length: 11\r\n"), std::string::npos) << head;  // "HEAD /four "
  // Nothing follows the head of a HEAD answer.
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");
  EXPECT_TRUE(closed);
}

TEST_F(BoundedHttpServerTest, SlowHeadsAndBodiesEndInTime) {
  Start();
  RawClient slowHead(Port());
  // The head never ends, so the 300 ms head deadline answers 408.
  slowHead.Send("GET / HTTP/1.1\r\nX: 1\r\n");
  bool closed = false;
  EXPECT_EQ(Status(slowHead.Read(3s, &closed)), 408);
  EXPECT_TRUE(closed);

  RawClient silent(Port());
  // Sends nothing at all.
  silent.Read(3s, &closed);
  EXPECT_TRUE(closed) << "an idle connection ends at the head deadline";

  RawClient slowBody(Port());
  // Only 3 of the 10 announced bytes arrive; the body deadline closes the connection and the
  // handler is never called.
  slowBody.Send("POST /a HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  slowBody.Read(3s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(handled_, 0);
}

// A browser sends its next request on a kept-alive connection whenever it likes: the
// server must not close it under that request after the short head deadline.
TEST_F(BoundedHttpServerTest, AKeptAliveConnectionWaitsLongerThanAHead) {
  Start();
  RawClient client(Port());
  client.Send("GET /one HTTP/1.1\r\n\r\n");
  EXPECT_NE(client.ReadAnswer().find("GET /one"), std::string::npos);
  std::this_thread::sleep_for(700ms);  // past the head deadline, within the idle one
  client.Send("POST /two HTTP/1.1\r\nContent-Length: 1\r\n\r\nx");
  EXPECT_NE(client.ReadAnswer().find("POST /two x"), std::string::npos);

  // Once its next head has begun, it has a head's time.
  client.Send("GET /three HTTP/1.1\r\n");
  bool closed = false;
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(Status(client.Read(3s, &closed)), 408);
  EXPECT_TRUE(closed);
  // Under 1000 ms shows the 300 ms head deadline applied rather than the 1200 ms idle one.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 1000ms);

  // Silent for good, it ends at the idle deadline.
  RawClient quiet(Port());
  quiet.Send("GET /four HTTP/1.1\r\n\r\n");
  EXPECT_NE(quiet.ReadAnswer().find("GET /four"), std::string::npos);
  const auto answered = std::chrono::steady_clock::now();
  quiet.Read(3s, &closed);
  EXPECT_TRUE(closed);
  // At least 1000 ms shows the 1200 ms idle deadline, not the head deadline, closed the silent
  // connection.
  EXPECT_GE(std::chrono::steady_clock::now() - answered, 1000ms);
}

TEST_F(BoundedHttpServerTest, TricklersNeitherHoldWorkersNorShutOthersOut) {
  Start();
  // More trickling connections than workers, waiting slots and connections together.
  std::vector<std::unique_ptr<RawClient>> hostile;
  for (int i = 0; i < 40; ++i) {
    hostile.push_back(std::make_unique<RawClient>(Port()));
    hostile.back()->Send("GET / HTTP/1.1\r\n");
  }
  // Lets the server take in the tricklers before the real request arrives.
  std::this_thread::sleep_for(50ms);
  RawClient client(Port());
  client.Send("GET /real HTTP/1.1\r\n\r\n");
  EXPECT_NE(client.ReadAnswer(3s).find("GET /real"), std::string::npos);
  const auto counts = server_->Snapshot();
  // The count of connections waiting on a head stays within maxWaiting.
  EXPECT_LE(counts.waiting, 8u);
}

TEST_F(BoundedHttpServerTest, StreamsAreChunkedAndEndTheConnection) {
  Start();
  RawClient client(Port());
  client.Send("GET /stream HTTP/1.1\r\n\r\n");
  bool closed = false;
  const std::string answer = client.Read(3s, &closed);
  EXPECT_NE(answer.find("Transfer-Encoding: chunked"), std::string::npos);
  // Each chunk is its size in hex, here 4, then the data; a zero-size chunk ends the body.
  EXPECT_NE(answer.find("4\r\npart\r\n4\r\npart\r\n4\r\npart\r\n0\r\n\r\n"), std::string::npos) << answer;
  EXPECT_TRUE(closed);
  // streamEnded may run after the client sees the close, so this polls for up to a second.
  for (int i = 0; i < 100 && streamsEnded_ == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(streamsEnded_, 1);
}

TEST_F(BoundedHttpServerTest, StopEndsOpenConnections) {
  Start();
  RawClient waiting(Port());
  waiting.Send("GET / HTTP/1.1\r\n");
  std::this_thread::sleep_for(50ms);
  // Stop comes while a head is half sent and its connection is still open.
  server_->Stop();
  bool closed = false;
  waiting.Read(2s, &closed);
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace Kavrel::Test
