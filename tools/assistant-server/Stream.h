// The byte stream of one accepted connection, plain or TLS. The connection owns
// the socket; a stream only reads and writes through it.
#pragma once

#include <sys/types.h>

#include <memory>

typedef struct ssl_ctx_st SSL_CTX;

namespace AssistantServer {

class Stream {
 public:
  virtual ~Stream() = default;
  // Bytes read (> 0), 0 at the peer's end of stream, -1 on an error or time-out.
  virtual ssize_t Read(char* buffer, size_t size) = 0;
  // Writes everything; false when the connection failed.
  virtual bool Write(const char* data, size_t size) = 0;
  // Ends the stream orderly (TLS: close_notify) before the socket is closed. A
  // dropped connection skips this so that the peer sees an unclean end.
  virtual void Finish() = 0;
};

std::unique_ptr<Stream> MakePlainStream(int fd);
// Runs the server side of the TLS handshake; null when it fails.
std::unique_ptr<Stream> AcceptTlsStream(int fd, SSL_CTX* context);

}  // namespace AssistantServer
