// The HTTP side of the page host: serves the page and its files and carries the page's
// window.external calls, on 127.0.0.1 only.
//
//   GET  /<type>/<name>, /<name>  the page and its resources (PageResources.h), to any
//                                 local request; /favicon.ico the window's icon
//   POST /external/callc          {"name": V, "args": [V, V, V, V]}        -> a step
//   POST /external/continue       {"callc": c[, "reply": {"id": n, "result": V}]} -> a step
//   POST /external/asyncallc      {"page": p, "seq": s, "callback": id|null, "name": V,
//                                  "args": [...]}                          -> 202
//   POST /external/asyncalld      {"callback": id|null, "name": V, "args": [...]} -> 202
//   GET  /external/events         Server-Sent Events (optional ?page=p)
//   POST /external/reply          {"id": n, "result": V}                   -> 204
//   POST /external/chrome         {"id": "ui_quit", "event": "click"}      -> 204
//   GET  /external/server         the page's server settings {"token_key": k} -> 200
//   GET|POST /external/server/<endpoint>  the page's request to the bank's server, relayed
//                                 (ServerRelay.h): the server's answer, or 404 (no such
//                                 endpoint), 405 (its other method), 502, 503, 504
//
// A step is {"callc": c, "done": V}, {"callc": c, "call": {"id": n, "name": f, "args":
// [...]}} or {"callc": c, "wait": true}; no step is held longer than ~5 s.
// Every request needs a Host of 127.0.0.1:<port> or localhost:<port>; every /external/
// request also the run's token in X-Kavrel-Token and, when it has an Origin, our own
// origin; anything else gets 403 before its body is read. Outside /external/ only GET
// and HEAD without a body, and at most one byte range; on /external/ a body has a
// Content-Length of at most kMaxBody and no content coding. Heads are bounded in size
// and time (BoundedHttpServer.h). A malformed body gets 400 and changes nothing. Values
// are in the wire form of VariantJson.h.
//
// Optional fields the page's shim adds: "page" in callc (its page load id, as in
// asyncallc and ?page= of the event stream), so that the exchanges of a page that was
// reloaded are told apart from those of the new one; "hr" in a reply (an HRESULT:
// DISP_E_UNKNOWNNAME for a missing function, DISP_E_EXCEPTION when it threw); "target" in
// a chrome mousedown (the id of the element under the mouse). A page call may carry
// "kind": "get", "set", "exec", "construct" or "measure" instead of calling a function.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "net/ServerRelay.h"
#include "platform/kernel/WinTypes.h"
#include "ui/BridgeMessages.h"
#include "ui/PageChannel.h"

namespace Kavrel::UI {

class ScriptBridgeServer {
 public:
  struct Handlers {
    // An asynchronous call (queued: asyncallc; otherwise asyncalld); false refuses it
    // (a seq already used, or too far ahead).
    std::function<bool(AsyncRequest request, bool queued)> async;
    // A window-chrome event; false when the element or event is not one we act on.
    std::function<bool(const ChromeRequest& request)> chrome;
    // A page file for a GET path; false when there is none.
    std::function<bool(std::string_view path, std::string* bytes, std::string* contentType)> file;
    // The page's server settings as a JSON object; none: 404.
    std::function<std::string()> serverSettings;
    // A page request for the bank's server; none: 503.
    std::function<Network::RelayAnswer(const Network::RelayRequest& request)> serverRelay;
    // A picture the bank's server named, at the given address; none: 503.
    std::function<Network::RelayAnswer(std::string_view url)> serverPicture;
  };

  // The largest request body accepted.
  static constexpr size_t kMaxBody = 1 << 20;

  // Listens on 127.0.0.1:port (0: any free port) and serves on its own threads.
  // Null with *error set (HRESULT of the socket error) when it cannot listen.
  static std::unique_ptr<ScriptBridgeServer> Start(std::shared_ptr<PageChannel> channel, Handlers handlers,
                                                   int port, Platform::HRESULT* error);
  ~ScriptBridgeServer();

  int Port() const;
  // The run's secret that every bridge request carries (64 hex digits).
  const std::string& Token() const;
  // http://127.0.0.1:<port><pagePath>#token=<token>
  std::string PageUrl(const std::string& pagePath) const;
  // How often an idle event stream gets a ": ping" line (10 s by default).
  void SetPingInterval(std::chrono::milliseconds interval);
  // Stops listening and waits for the server's threads.
  void Stop();

 private:
  class Impl;
  explicit ScriptBridgeServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// True when the request headers pass the bridge's checks (token, Host, Origin).
bool IsAllowedBridgeRequest(const std::string& token, int port, std::string_view tokenHeader,
                            std::string_view host, const std::string* origin);

}  // namespace Kavrel::UI
