/*
 * Gives the server one Read/Write/Finish interface over a plain socket or an OpenSSL session. Read
 * returns the bytes read, 0 at an orderly end and -1 on error; Write sends everything or returns
 * false; Finish ends the sending side. AcceptTlsStream runs the handshake and returns a stream
 * only when it succeeded.
 */
#include "Stream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>

namespace AssistantServer {
namespace {

class PlainStream final : public Stream {
 public:
  explicit PlainStream(int fd) : fd_(fd) {}
  ssize_t Read(char* buffer, size_t size) override {
    ssize_t n;
    do n = recv(fd_, buffer, size, 0);
    while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : n;
  }
  bool Write(const char* data, size_t size) override {
    while (size > 0) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
      // end the process.
      ssize_t n = send(fd_, data, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  // Half-close: the peer sees the end of the stream while this side can still read. This class
  // never closes the socket.
  void Finish() override { shutdown(fd_, SHUT_WR); }

 private:
  int fd_;
};

class TlsStream final : public Stream {
 public:
  explicit TlsStream(SSL* ssl) : ssl_(ssl) {}
  ~TlsStream() override { SSL_free(ssl_); }
  ssize_t Read(char* buffer, size_t size) override {
    int n = SSL_read(ssl_, buffer, static_cast<int>(size > INT_MAX ? INT_MAX : size));
    if (n > 0) return n;
    // Only the peer's close_notify counts as an orderly end. The error queue is cleared so that a
    // stale entry cannot confuse later OpenSSL calls on this thread.
    bool orderlyEnd = SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN;
    ERR_clear_error();
    return orderlyEnd ? 0 : -1;
  }
  bool Write(const char* data, size_t size) override {
    while (size > 0) {
      int n = SSL_write(ssl_, data, static_cast<int>(size > INT_MAX ? INT_MAX : size));
      if (n <= 0) {
        ERR_clear_error();
        return false;
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  void Finish() override {
    SSL_shutdown(ssl_);
    ERR_clear_error();
  }

 private:
  SSL* ssl_;
};

}  // namespace

std::unique_ptr<Stream> MakePlainStream(int fd) { return std::make_unique<PlainStream>(fd); }

std::unique_ptr<Stream> AcceptTlsStream(int fd, SSL_CTX* context) {
  SSL* ssl = SSL_new(context);
  if (!ssl) return nullptr;
  if (SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) {
    // A client that refuses our certificate ends up here; nothing to report.
    ERR_clear_error();
    SSL_free(ssl);
    return nullptr;
  }
  return std::make_unique<TlsStream>(ssl);
}

}  // namespace AssistantServer
