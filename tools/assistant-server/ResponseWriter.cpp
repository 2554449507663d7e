#include "ResponseWriter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace AssistantServer {
namespace {

using Clock = std::chrono::steady_clock;

// Large pieces keep a 256 MiB download at loopback speed; a throttled body goes out
// in about ten pieces a second so that the rate is smooth.
constexpr size_t kPieceSize = 256 * 1024;

size_t PieceSize(const Controls& controls) {
  if (!controls.rate) return kPieceSize;
  return static_cast<size_t>(std::clamp<uint64_t>(*controls.rate / 10, 1, kPieceSize));
}

bool StatusHasNoBody(int status) { return status < 200 || status == 204 || status == 304; }

}  // namespace

const char* ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

AfterResponse WriteResponse(Stream& stream, const HttpRequest& request, HttpResponse& response,
                            const Controls& controls, StopFlag& stop) {
  const uint64_t real = response.body ? response.body->Size() : 0;
  const bool noBody = StatusHasNoBody(response.status);
  bool close = !request.KeepAlive();
  // HTTP/1.0 has no chunked coding: such a client gets a body that ends at close.
  bool chunked = controls.chunked && !noBody && request.IsHttp11();
  Controls::Announce announce = controls.announce;
  if (controls.chunked && !chunked && !noBody) announce = Controls::Announce::None;

  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + ReasonPhrase(response.status) + "\r\n";
  if (!noBody) head += "Content-Type: " + response.contentType + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";

  uint64_t toSend = real;
  if (noBody) {
    toSend = 0;
  } else if (chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (announce == Controls::Announce::None) {
    close = true;
  } else if (announce == Controls::Announce::Length) {
    head += "Content-Length: " + std::to_string(controls.announcedLength) + "\r\n";
    toSend = std::min(real, controls.announcedLength);
    // A short body leaves the client waiting for the rest; closing ends its wait.
    if (toSend < controls.announcedLength && !request.IsHead()) close = true;
  } else {
    head += "Content-Length: " + std::to_string(real) + "\r\n";
  }
  if (request.IsHead()) toSend = 0;
  const bool dropping = controls.drop.has_value() && !request.IsHead() && !noBody;
  if (dropping) toSend = std::min(toSend, *controls.drop);
  head += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";

  if (controls.stallMs > 0 && !stop.WaitFor(std::chrono::milliseconds(controls.stallMs))) return AfterResponse::Drop;
  if (!stream.Write(head.data(), head.size())) return AfterResponse::Drop;

  std::vector<char> buffer(PieceSize(controls) + 32);
  const size_t pieceSize = PieceSize(controls);
  const auto start = Clock::now();
  uint64_t sent = 0;
  while (sent < toSend) {
    // Chunked pieces are framed in place: room for the size line before the data.
    constexpr size_t kFrame = 16;
    char* data = buffer.data() + kFrame;
    size_t want = static_cast<size_t>(std::min<uint64_t>(pieceSize, toSend - sent));
    ssize_t n = response.body->Next(data, want);
    if (n <= 0) return AfterResponse::Drop;
    char* out = data;
    size_t outSize = static_cast<size_t>(n);
    if (chunked) {
      char line[kFrame];
      int lineSize = std::snprintf(line, sizeof line, "%zx\r\n", outSize);
      out = data - lineSize;
      std::copy(line, line + lineSize, out);
      data[outSize] = '\r';
      data[outSize + 1] = '\n';
      outSize += static_cast<size_t>(lineSize) + 2;
    }
    // A piece leaves only when the rate allows all of it, so that by any time t no
    // more than rate * t bytes have gone out.
    if (controls.rate) {
      auto due = start + std::chrono::microseconds((sent + static_cast<uint64_t>(n)) * 1000000 / *controls.rate);
      if (due > Clock::now() && !stop.WaitFor(due - Clock::now())) return AfterResponse::Drop;
    }
    if (!stream.Write(out, outSize)) return AfterResponse::Drop;
    sent += static_cast<uint64_t>(n);
  }
  if (dropping) return AfterResponse::Drop;
  if (chunked && !stream.Write("0\r\n\r\n", 5)) return AfterResponse::Drop;
  return close ? AfterResponse::Close : AfterResponse::KeepOpen;
}

}  // namespace AssistantServer
