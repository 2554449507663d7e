// The server's endpoints: one table of paths and their handlers, apart from the
// transport that carries the requests.
#pragma once

#include <string_view>

#include "ChecklistFile.h"
#include "Controls.h"
#include "FileRoot.h"
#include "HttpResponse.h"
#include "PageEndpoints.h"
#include "Stats.h"

namespace AssistantServer {

struct RouteContext {
  const FileRoot& files;
  Stats& stats;
  const ChecklistFile& checklist;
  PageEndpoints& page;
};

using RouteHandler = HttpResponse (*)(const HttpRequest& request, const RouteContext& context);

struct Route {
  std::string_view method;  // "GET" routes answer HEAD as well
  std::string_view path;    // exact, or a prefix when it ends in '/'
  bool counted;             // false for the observer's own requests (/stats)
  bool controls;            // honours the query controls (Controls.h)
  RouteHandler handler;
};

// What a request path leads to.
struct RouteMatch {
  const Route* route = nullptr;  // null: no such path
  bool methodAllowed = false;
  bool Counted() const { return !route || route->counted; }
  bool HonoursControls() const { return route && methodAllowed && route->controls; }
};

RouteMatch MatchRoute(const HttpRequest& request);

// Runs the matched handler (404 or 405 when there is none) and applies the status
// control; the other controls concern the wire and are the transport's.
HttpResponse Respond(const HttpRequest& request, const RouteMatch& match, const Controls& controls,
                     const RouteContext& context);

// A response of a status with a short text (errors of the transport itself).
HttpResponse TextResponse(int status, std::string text);

}  // namespace AssistantServer
