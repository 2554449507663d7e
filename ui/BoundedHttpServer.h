// A small HTTP/1.1 server for local peers that may be hostile: every limit is ours.
//
// One thread reads the heads of all waiting connections without blocking, so a peer
// that trickles or withholds its head costs a slot in a table, never a worker; only a
// whole head within the limits reaches a worker. There `Admit` judges the head before
// any of the body is read; a refused request is answered and its connection closed.
// Request bodies need a Content-Length (no transfer coding); answers carry a
// Content-Length, or are a chunked stream that ends the connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/HttpHead.h"

namespace Kavrel::UI::Http {

struct ServerLimits {
  HeadLimits head;
  // From the moment a new connection waits for its first head, or a kept-alive one
  // receives the first byte of its next head.
  std::chrono::milliseconds headDeadline{2000};
  // How long a kept-alive connection may stay silent after an answer. Longer than
  // browsers keep an idle connection (libsoup closes its own after 60 s): a server that
  // closes first races the browser's next request on that connection, and browsers
  // send a POST that met a closed connection no second time.
  std::chrono::milliseconds idleDeadline{120000};
  std::chrono::milliseconds bodyDeadline{10000};
  size_t maxBody = 1 << 20;
  // Connections waiting for a head; a new one beyond this closes the one waiting longest.
  size_t maxWaiting = 256;
  // All connections; beyond this a new one is closed at once.
  size_t maxConnections = 512;
  size_t workers = 32;
};

// Writes the parts of a streamed answer; false once the peer is gone.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  virtual bool Write(std::string_view bytes) = 0;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
  bool close = false;  // end the connection after this answer
  // A streamed answer: called until it returns false (the stream ended or the peer is
  // gone); then `streamEnded`.
  std::function<bool(StreamSink& sink)> stream;
  std::function<void()> streamEnded;

  void Set(std::string name, std::string value) { fields.emplace_back(std::move(name), std::move(value)); }
};

struct Request {
  RequestHead head;
  std::string body;
};

class BoundedHttpServer {
 public:
  // Judges a whole head; an answer refuses the request before its body is read.
  using Admit = std::function<std::optional<Response>(const RequestHead& head)>;
  using Handle = std::function<Response(const Request& request)>;
  // Fields every answer carries (set by the owner, e.g. security headers).
  using Decorate = std::function<void(Response& response)>;

  // Listens on 127.0.0.1:port (0: any free port). Null with *error (errno) when it cannot.
  static std::unique_ptr<BoundedHttpServer> Start(int port, ServerLimits limits, Admit admit, Handle handle,
                                                  Decorate decorate, int* error);
  ~BoundedHttpServer();

  int Port() const;
  // Stops accepting, ends every connection and waits for the server's threads.
  void Stop();

  struct Counts {
    size_t waiting = 0;
    size_t busy = 0;
  };
  Counts Snapshot() const;

 private:
  class Impl;
  explicit BoundedHttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "Not Found" for 404, and so on; "Unknown" for a code we never send.
const char* ReasonPhrase(int status);

}  // namespace Kavrel::UI::Http
