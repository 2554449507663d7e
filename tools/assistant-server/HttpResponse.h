// What a route answers; the connection frames and sends it.
#pragma once

#include <memory>
#include <string>

#include "Body.h"
#include "HttpRequest.h"

namespace AssistantServer {

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  NameValues headers;          // extra headers
  std::unique_ptr<Body> body;  // null: empty
};

// The standard reason phrase of a status code ("Status" when it has none here).
const char* ReasonPhrase(int status);

}  // namespace AssistantServer
