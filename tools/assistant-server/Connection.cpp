#include "Connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <charconv>
#include <string>

#include "ResponseWriter.h"

namespace AssistantServer {
namespace {

constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 64 * 1024 * 1024;
// An idle kept-alive connection, or a client that stops reading, is given up after this.
constexpr int kIdleSeconds = 60;

enum class ReadResult { Ok, End, HeadTooLarge, BodyTooLarge, Malformed, Unsupported };

class RequestReader {
 public:
  explicit RequestReader(Stream& stream) : stream_(stream) {}

  // Reads the next request; bytes past it stay buffered for the one after.
  ReadResult Next(HttpRequest& request) {
    size_t headEnd;
    while ((headEnd = buffered_.find("\r\n\r\n")) == std::string::npos) {
      if (buffered_.size() > kMaxHead) return ReadResult::HeadTooLarge;
      if (!Fill()) return ReadResult::End;
    }
    if (headEnd > kMaxHead) return ReadResult::HeadTooLarge;
    bool parsed = ParseRequestHead(std::string_view(buffered_).substr(0, headEnd + 2), request);
    buffered_.erase(0, headEnd + 4);
    if (!parsed) return ReadResult::Malformed;
    return ReadBody(request);
  }

 private:
  bool Fill() {
    char chunk[16 * 1024];
    ssize_t n = stream_.Read(chunk, sizeof chunk);
    if (n <= 0) return false;
    buffered_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  ReadResult ReadBody(HttpRequest& request) {
    request.body.clear();
    // Chunked request bodies are not needed by any client of this server.
    if (request.Header("transfer-encoding")) return ReadResult::Unsupported;
    uint64_t length = 0;
    bool seen = false;
    for (const auto& [name, value] : request.headers) {
      if (name != "content-length") continue;
      uint64_t v = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
      if (value.empty() || ec != std::errc() || end != value.data() + value.size()) return ReadResult::Malformed;
      if (seen && v != length) return ReadResult::Malformed;
      length = v;
      seen = true;
    }
    if (length > kMaxBody) return ReadResult::BodyTooLarge;
    if (length > 0) {
      if (const std::string* expect = request.Header("expect"); expect && HasToken(*expect, "100-continue")) {
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        if (!stream_.Write(kContinue, sizeof kContinue - 1)) return ReadResult::End;
      }
    }
    while (buffered_.size() < length)
      if (!Fill()) return ReadResult::End;
    request.body = buffered_.substr(0, length);
    buffered_.erase(0, length);
    return ReadResult::Ok;
  }

  Stream& stream_;
  std::string buffered_;
};

void ConfigureSocket(int fd) {
  int one = 1;
  // Without it a head and a short body sent apart wait on delayed acknowledgements.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval idle{kIdleSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);
}

// Sends a transport-level error answer and closes. What the client is still
// sending is read and discarded for a moment first: closing with unread input
// resets the connection, and the reset can destroy the answer before it is read.
void SendErrorAndClose(int fd, Stream& stream, int status, const char* text, StopFlag& stop) {
  HttpRequest request;
  request.method = "GET";
  request.version = "HTTP/1.1";
  request.headers.emplace_back("connection", "close");
  HttpResponse response = TextResponse(status, text);
  if (WriteResponse(stream, request, response, Controls{}, stop) == AfterResponse::Drop) return;
  stream.Finish();
  timeval linger{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &linger, sizeof linger);
  char discard[16 * 1024];
  for (size_t total = 0; total < 1024 * 1024;) {
    ssize_t n = stream.Read(discard, sizeof discard);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
}

// Keeps the connection count free of the observer: a connection is counted when
// accepted and taken back if its first request reads or resets the counts.
class ConnectionCount {
 public:
  ConnectionCount(Stats& stats, Transport transport, uint64_t epoch)
      : stats_(stats), transport_(transport), epoch_(epoch) {}

  void OnRequest(bool counted) {
    if (!counted) {
      if (counted_ && !servedCounted_) {
        stats_.UncountConnection(transport_, epoch_);
        counted_ = false;
      }
      return;
    }
    if (!counted_) {
      epoch_ = stats_.CountConnection(transport_);
      counted_ = true;
    }
    servedCounted_ = true;
    stats_.CountRequest();
  }

 private:
  Stats& stats_;
  Transport transport_;
  uint64_t epoch_;
  bool counted_ = true;
  bool servedCounted_ = false;
};

// The client's IPv4 address as text; empty when the socket cannot say.
std::string PeerAddress(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  char text[INET_ADDRSTRLEN] = {};
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET ||
      !inet_ntop(AF_INET, &address.sin_addr, text, sizeof text))
    return {};
  return text;
}

}  // namespace

void ServeConnection(int fd, Transport transport, uint64_t epoch, ConnectionContext& context) {
  ConnectionCount count(context.stats, transport, epoch);
  ConfigureSocket(fd);
  std::unique_ptr<Stream> stream =
      transport == Transport::Https ? AcceptTlsStream(fd, context.tls) : MakePlainStream(fd);
  if (!stream) return;

  const std::string peer = PeerAddress(fd);
  RequestReader reader(*stream);
  for (;;) {
    HttpRequest request;
    request.transport = transport;
    request.peer = peer;
    ReadResult read = reader.Next(request);
    if (read == ReadResult::End) return;
    if (read != ReadResult::Ok) {
      count.OnRequest(true);
      static const std::pair<int, const char*> kErrors[] = {
          {431, "request head too large\n"},
          {413, "request body too large\n"},
          {501, "transfer coding not supported\n"},
          {400, "malformed request\n"},
      };
      const auto& [status, text] = read == ReadResult::HeadTooLarge   ? kErrors[0]
                                   : read == ReadResult::BodyTooLarge ? kErrors[1]
                                   : read == ReadResult::Unsupported  ? kErrors[2]
                                                                      : kErrors[3];
      SendErrorAndClose(fd, *stream, status, text, context.stop);
      return;
    }

    RouteMatch match = MatchRoute(request);
    count.OnRequest(match.Counted());
    Controls controls;
    std::string error;
    HttpResponse response;
    if (match.HonoursControls() && !ParseControls(request, controls, error)) {
      controls = {};
      response = TextResponse(400, error + "\n");
    } else {
      response = Respond(request, match, controls, context.routes);
    }
    switch (WriteResponse(*stream, request, response, controls, context.stop)) {
      case AfterResponse::KeepOpen: continue;
      case AfterResponse::Close: stream->Finish(); return;
      case AfterResponse::Drop: return;
    }
  }
}

}  // namespace AssistantServer
