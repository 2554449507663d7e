// The query parameters that shape how a response goes out on the wire, so tests
// can make the server misbehave on purpose:
//   status=CODE          answer with that status
//   announce=N|none      Content-Length: N whatever the real length, or none at all
//   chunked=1            chunked transfer coding (announce is then ignored)
//   rate=BYTES_PER_SEC   throttle the body
//   drop=N               close the connection after N body bytes
//   stall=MS             wait before sending the headers
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "HttpRequest.h"

namespace AssistantServer {

struct Controls {
  enum class Announce { RealLength, Length, None };

  std::optional<int> status;
  Announce announce = Announce::RealLength;
  uint64_t announcedLength = 0;  // with Announce::Length
  bool chunked = false;
  std::optional<uint64_t> rate;  // bytes per second, > 0
  std::optional<uint64_t> drop;
  uint64_t stallMs = 0;
};

// Reads the controls from the request's query; false with `error` set when one has
// a value that makes no sense, so a mistyped test fails loudly instead of silently
// getting a normal answer.
bool ParseControls(const HttpRequest& request, Controls& controls, std::string& error);

}  // namespace AssistantServer
