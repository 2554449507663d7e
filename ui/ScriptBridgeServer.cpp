/*
 * Runs the bridge's HTTP server on BoundedHttpServer. Start makes an Impl with a fresh token and
 * starts the server with three callbacks: Admit judges each request head before its body is read,
 * Handle answers the request, and a hook puts nosniff and the content policy on every answer.
 * Handle sends paths outside /external/ to File and the rest to Bridge, which parses each body and
 * passes it to the PageChannel or to a Handlers member. Relay and Picture forward to the bank's
 * server, and Events turns a channel stream into Server-Sent Events.
 */
#include "ui/ScriptBridgeServer.h"

#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>

#include "platform/kernel/HexText.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "ui/BoundedHttpServer.h"

namespace Kavrel::UI {

namespace {

// A comment line on an idle event stream, so that a dead peer is noticed.
constexpr std::chrono::milliseconds kPingInterval{10000};
// Browsers keep up to 6 connections each, synchronous calls and their nested calls each
// hold a thread while they wait, and so does the event stream.
constexpr size_t kServerThreads = 32;

// 32 random bytes give the 64 hex digits. An empty result makes Start fail with E_FAIL instead of
// running with no token.
std::string RandomToken() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  return Platform::LowerHex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// Every byte pair is compared even after a difference, so the time taken depends only on the
// length, not on how many leading bytes match.
bool EqualsConstantTime(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Content-Type and body are set only for a non-empty body, so the 202 and 204 answers pass a null
// type that is never read.
Http::Response Answer(int status, std::string body, const char* type) {
  Http::Response res;
  res.status = status;
  res.Set("Cache-Control", "no-store");
  if (!body.empty()) {
    res.Set("Content-Type", type);
    res.body = std::move(body);
  }
  return res;
}

// Unlike BadRequest, this marks the answer to close the connection. Admit uses it before the body
// has been read.
Http::Response Refuse(int status, const std::string& why) {
  KAVREL_TRACE(bridge, "refused (%d): %s", status, why.c_str());
  Http::Response res = Answer(status, why + "\n", "text/plain");
  res.close = true;
  return res;
}

Http::Response BadRequest(const std::string& why) {
  KAVREL_TRACE(bridge, "bad request: %s", why.c_str());
  return Answer(400, why + "\n", "text/plain");
}

// "<prefix>127.0.0.1:<port>" or "<prefix>localhost:<port>", in any case.
bool IsOurAddress(std::string_view text, std::string_view prefix, int port) {
  const std::string portText = std::to_string(port);
  const std::string scheme(prefix);
  return Platform::EqualsNoCase(text, scheme + "127.0.0.1:" + portText) ||
         Platform::EqualsNoCase(text, scheme + "localhost:" + portText);
}

bool IsOurHost(std::string_view host, int port) { return IsOurAddress(host, "", port); }

}  // namespace

bool IsAllowedBridgeRequest(const std::string& token, int port, std::string_view tokenHeader,
                            std::string_view host, const std::string* origin) {
  if (token.empty() || !EqualsConstantTime(tokenHeader, token)) return false;
  if (!IsOurHost(host, port)) return false;
  return !origin || IsOurAddress(*origin, "http://", port);
}

namespace {
// A command's name for trace lines (never its arguments: they may carry PINs).
std::string CommandText(const Variant& name) {
  // Traces "#5" for a numeric command and the UTF-8 text for a string name.
  if (name.vt == VT_BSTR) return Platform::Utf16ToUtf8(name.bstrVal);
  if (name.vt == VT_I4) return "#" + std::to_string(name.lVal);
  return "?";
}

// rfind from position 0 is a prefix test, so "/external" without the slash is a file path.
bool IsBridgePath(std::string_view path) { return path.rfind("/external/", 0) == 0; }

// Followed by an endpoint name: the page's requests for the bank's server.
constexpr std::string_view kServerPath = "/external/server/";
constexpr std::string_view kPictureRoute = "picture";
}  // namespace

class ScriptBridgeServer::Impl {
 public:
  std::unique_ptr<Http::BoundedHttpServer> server;
  std::shared_ptr<PageChannel> channel;
  Handlers handlers;
  std::string token;
  int port = 0;
  // Atomic because SetPingInterval may store a value while stream callbacks read it on worker
  // threads.
  std::atomic<std::int64_t> pingMs{kPingInterval.count()};

  std::optional<Http::Response> Admit(const Http::RequestHead& head) const;
  Http::Response Handle(const Http::Request& request);
  Http::Response Bridge(const Http::Request& request);
  Http::Response Events(const Http::RequestHead& head);
  Http::Response Relay(const Http::Request& request);
  Http::Response Picture(const Http::RequestHead& head);
  Http::Response File(const Http::RequestHead& head);
};

// Runs on every request before its body is read.
std::optional<Http::Response> ScriptBridgeServer::Impl::Admit(const Http::RequestHead& head) const {
  // Checked for every path, files included; a request with no Host gets 403.
  const std::string* host = head.Single("host");
  if (!host || !IsOurHost(*host, port)) return Refuse(403, "forbidden");
  if (!IsBridgePath(head.path)) {
    if (head.method != "GET" && head.method != "HEAD") {
      Http::Response res = Refuse(405, "GET and HEAD only");
      res.Set("Allow", "GET, HEAD");
      return res;
    }
    // Outside the bridge, a Content-Length other than "0" is refused, since these requests carry
    // no body.
    if (const std::string* length = head.Single("content-length"); length && *length != "0")
      return Refuse(400, "no body expected");
    return std::nullopt;
  }
  // The token must appear exactly once and Origin at most once; two token headers are refused even
  // if one of them matches.
  const bool single = head.Count("x-kavrel-token") == 1 && head.Count("origin") <= 1;
  const std::string* tokenHeader = head.Single("x-kavrel-token");
  if (!single || !IsAllowedBridgeRequest(token, port, tokenHeader ? *tokenHeader : std::string_view{}, *host,
                                         head.Single("origin"))) {
    KAVREL_TRACE(bridge, "refused %s %s: token, Host or Origin not ours", head.method.c_str(), head.path.c_str());
    return Refuse(403, "forbidden");
  }
  if (head.method != "GET" && head.method != "POST") {
    Http::Response res = Refuse(405, "GET and POST only");
    res.Set("Allow", "GET, POST");
    return res;
  }
  // Every content-encoding field is checked, so one non-identity value among several gets 415.
  for (const auto& [name, value] : head.fields)
    if (name == "content-encoding" && !Platform::EqualsNoCase(value, "identity")) return Refuse(415, "no content coding");
  return std::nullopt;
}

Http::Response ScriptBridgeServer::Impl::Handle(const Http::Request& request) {
  if (IsBridgePath(request.head.path)) return Bridge(request);
  return File(request.head);
}

Http::Response ScriptBridgeServer::Impl::Bridge(const Http::Request& request) {
  const std::string& path = request.head.path;
  const std::string& body = request.body;
  // Checked before the method split, so relayed endpoints take both GET and POST.
  // "/external/server" alone is the settings route, and "/external/server/" with nothing after it
  // falls through to 404.
  if (path.rfind(kServerPath, 0) == 0 && path.size() > kServerPath.size()) return Relay(request);
  if (request.head.method == "GET") {
    if (path == "/external/events") return Events(request.head);
    if (path == "/external/server" && handlers.serverSettings)
      return Answer(200, handlers.serverSettings(), "application/json");
    return Answer(404, "not found\n", "text/plain");
  }
  if (path == "/external/callc") {
    CallcRequest call;
    // A malformed body is answered with 400 before the channel is touched.
    if (auto error = ParseCallc(body, &call); !error.empty()) return BadRequest(error);
    KAVREL_TRACE(bridge, "callc %s", CommandText(call.name).c_str());
    // Holds this worker until the command's first step is ready, which may be a page call, a wait
    // or the result.
    return Answer(200, channel->BeginCallc(call), "application/json");
  }
  if (path == "/external/continue") {
    ContinueRequest next;
    if (auto error = ParseContinue(body, &next); !error.empty()) return BadRequest(error);
    std::string step;
    if (!channel->Continue(next, &step)) return BadRequest("unknown callc");
    return Answer(200, std::move(step), "application/json");
  }
  if (path == "/external/reply") {
    PageReply reply;
    if (auto error = ParseReply(body, &reply); !error.empty()) return BadRequest(error);
    channel->Reply(reply);
    return Answer(204, {}, nullptr);
  }
  if (path == "/external/asyncallc" || path == "/external/asyncalld") {
    const bool queued = path == "/external/asyncallc";
    AsyncRequest async;
    if (auto error = ParseAsync(body, queued, &async); !error.empty()) return BadRequest(error);
    KAVREL_TRACE(bridge, "%s %s (seq %lld)", queued ? "asyncallc" : "asyncalld", CommandText(async.name).c_str(),
                 static_cast<long long>(async.seq));
    // A missing async handler refuses the call the same way as a handler returning false.
    if (!handlers.async || !handlers.async(std::move(async), queued))
      return BadRequest("seq already used or too far ahead");
    // 202 only acknowledges the call; the command's outcome is not in this answer.
    return Answer(202, {}, nullptr);
  }
  if (path == "/external/chrome") {
    ChromeRequest chrome;
    if (auto error = ParseChrome(body, &chrome); !error.empty()) return BadRequest(error);
    if (!handlers.chrome || !handlers.chrome(chrome)) return BadRequest("unknown element or event");
    return Answer(204, {}, nullptr);
  }
  return Answer(404, "not found\n", "text/plain");
}

// The page's request to the bank's server. Only the endpoint's name is traced: the
// query and body carry the signature and the reports.
Http::Response ScriptBridgeServer::Impl::Relay(const Http::Request& request) {
  // Everything after the prefix, further slashes included, is the endpoint name.
  const std::string endpoint = request.head.path.substr(kServerPath.size());
  if (endpoint == kPictureRoute) return Picture(request.head);
  Network::RelayRequest relay;
  relay.endpoint = endpoint;
  relay.method = request.head.method;
  relay.query = request.head.query;
  relay.form = request.body;
  Network::RelayAnswer answer;
  // Without a serverRelay handler, the answer keeps kRelayNoServer.
  answer.status = Network::kRelayNoServer;
  if (handlers.serverRelay) answer = handlers.serverRelay(relay);
  // Unknown endpoint names are traced as "?" because the page chooses them freely.
  const bool known = !Network::RelayMethod(endpoint).empty();  // others may hold anything
  KAVREL_TRACE(bridge, "server %s %s: %d", request.head.method.c_str(), known ? endpoint.c_str() : "?", answer.status);
  if (answer.status == Network::kRelayOk) return Answer(200, std::move(answer.body), "text/plain; charset=utf-8");
  // Any status other than kRelayOk is passed on with no body; a wrong method also gets the
  // endpoint's own method in Allow.
  Http::Response res = Answer(answer.status, {}, nullptr);
  if (answer.status == Network::kRelayWrongMethod) res.Set("Allow", std::string(Network::RelayMethod(endpoint)));
  return res;
}

// A picture named by the server (GET .../picture?url=ADDRESS), answered with the type its
// bytes show; the page shows it from the bytes, so its content policy needs no remote
// address.
Http::Response ScriptBridgeServer::Impl::Picture(const Http::RequestHead& head) {
  if (head.method != "GET") {
    Http::Response res = Answer(Network::kRelayWrongMethod, {}, nullptr);
    res.Set("Allow", "GET");
    return res;
  }
  Network::RelayAnswer answer;
  answer.status = Network::kRelayNoServer;
  // A missing url parameter reaches the handler as an empty address.
  if (handlers.serverPicture) answer = handlers.serverPicture(head.Param("url").value_or(std::string{}));
  KAVREL_TRACE(bridge, "server picture: %d", answer.status);
  if (answer.status != Network::kRelayOk) return Answer(answer.status, {}, nullptr);
  return Answer(200, std::move(answer.body), answer.contentType.c_str());
}

Http::Response ScriptBridgeServer::Impl::Events(const Http::RequestHead& head) {
  const std::string page = head.Param("page").value_or(std::string{});
  // A page id over 128 bytes gets 400 before any stream is opened, so the current stream is not
  // replaced.
  if (page.size() > 128) return BadRequest("bad page");
  // The callbacks hold their own reference to the channel, so it lives as long as the response
  // stream.
  auto stream = channel;
  const std::uint64_t id = stream->OpenStream(page);
  KAVREL_TRACE(bridge, "event stream %llu opened", static_cast<unsigned long long>(id));
  if (id == 0) return Answer(503, "closing\n", "text/plain");
  Http::Response res;
  res.Set("Content-Type", "text/event-stream");
  res.Set("Cache-Control", "no-store");
  // The callback reads the interval on each wait, so SetPingInterval also reaches streams that are
  // already open.
  auto* ping = &pingMs;
  // The server calls this repeatedly, and returning false ends the stream. The first call only
  // writes the opening comment; each later call waits up to the ping interval.
  res.stream = [stream, id, ping, opened = false](Http::StreamSink& sink) mutable {
    if (!opened) {  // a first line, so that the page knows the stream is live
      opened = true;
      return sink.Write(": open\n\n");
    }
    std::vector<std::string> events;
    switch (stream->ReadStream(id, std::chrono::milliseconds(ping->load()), &events)) {
      case PageChannel::StreamRead::Closed:
        return false;
      case PageChannel::StreamRead::Idle:
        return sink.Write(": ping\n\n");
      case PageChannel::StreamRead::Events: {
        std::string out;
        // Each event goes out as its own "data:" line ended by a blank line, all in one write.
        for (const auto& event : events) out += "data: " + event + "\n\n";
        const bool written = sink.Write(out);
        KAVREL_TRACE(bridge, "event stream %llu: %zu events %s", static_cast<unsigned long long>(id), events.size(),
                     written ? "written" : "lost: the page is gone");
        return written;
      }
    }
    return false;
  };
  // The channel's stream is closed however the connection ends, whether by the page or by the
  // callback above returning false.
  res.streamEnded = [stream, id] { stream->CloseStream(id); };
  return res;
}

// The page and its files: public, no token.
Http::Response ScriptBridgeServer::Impl::File(const Http::RequestHead& head) {
  // A resource name never holds a control character (one could forge a log line).
  if (std::any_of(head.path.begin(), head.path.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
      }))
    return BadRequest("bad resource name");
  std::string bytes;
  std::string type;
  if (!handlers.file || !handlers.file(head.path, &bytes, &type)) return Answer(404, "not found\n", "text/plain");
  // An empty file gets 204, and its Range header is not looked at.
  if (bytes.empty()) return Answer(204, {}, nullptr);
  Http::Response res;
  res.Set("Cache-Control", "no-cache");
  res.Set("Accept-Ranges", "bytes");
  res.Set("Content-Type", type);
  if (const std::string* range = head.Single("range")) {
    size_t first = 0;
    size_t last = 0;
    // A 1000-byte file with "bytes=0-99" gives first 0 and last 99, both inclusive: 100 bytes and
    // "bytes 0-99/1000". Whole falls through to the full body.
    switch (Http::ParseSingleRange(*range, bytes.size(), &first, &last)) {
      case Http::RangeParse::Whole:
        break;
      case Http::RangeParse::Single:
        res.status = 206;
        res.Set("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                     std::to_string(bytes.size()));
        res.body = bytes.substr(first, last - first + 1);
        return res;
      case Http::RangeParse::Several:
      // Several ranges are refused the same way as an unsatisfiable one, with the full size in
      // Content-Range.
      case Http::RangeParse::Unsatisfiable: {
        Http::Response refused = Answer(416, {}, nullptr);
        refused.Set("Content-Range", "bytes */" + std::to_string(bytes.size()));
        return refused;
      }
    }
  }
  res.body = std::move(bytes);
  return res;
}

std::unique_ptr<ScriptBridgeServer> ScriptBridgeServer::Start(std::shared_ptr<PageChannel> channel,
                                                              Handlers handlers, int port,
                                                              Platform::HRESULT* error) {
  auto impl = std::make_unique<Impl>();
  impl->channel = std::move(channel);
  impl->handlers = std::move(handlers);
  impl->token = RandomToken();
  if (impl->token.empty()) {
    if (error) *error = Platform::E_FAIL;
    return nullptr;
  }
  Http::ServerLimits limits;
  limits.maxBody = kMaxBody;
  limits.workers = kServerThreads;
  // The callbacks hold a raw pointer. The destructor calls Stop, which waits for the server's
  // threads, before impl_ and its Impl are destroyed.
  Impl* raw = impl.get();
  int socketError = 0;
  impl->server = Http::BoundedHttpServer::Start(
      port, limits, [raw](const Http::RequestHead& head) { return raw->Admit(head); },
      [raw](const Http::Request& request) { return raw->Handle(request); },
      // No browser guesses another type than the one an answer gives, and the page runs
      // only its own files: scripts, connections and frames from this server alone
      // (styles set from script stay allowed: the page sets colours and widths that way).
      [](Http::Response& res) {
        res.Set("X-Content-Type-Options", "nosniff");
        res.Set("Content-Security-Policy", kContentSecurityPolicy);
      },
      &socketError);
  if (!impl->server) {
    // Only an address already in use gets its own HRESULT; every other listen failure is E_FAIL.
    if (error) *error = socketError == EADDRINUSE ? Platform::HRESULT_FROM_WIN32(10048)  // WSAEADDRINUSE
                                                  : Platform::E_FAIL;
    return nullptr;
  }
  // Read back from the server, so a port of 0 gives the port actually bound.
  impl->port = impl->server->Port();
  if (error) *error = Platform::S_OK;
  return std::unique_ptr<ScriptBridgeServer>(new ScriptBridgeServer(std::move(impl)));
}

ScriptBridgeServer::ScriptBridgeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ScriptBridgeServer::~ScriptBridgeServer() { Stop(); }

int ScriptBridgeServer::Port() const { return impl_->port; }

const std::string& ScriptBridgeServer::Token() const { return impl_->token; }

std::string ScriptBridgeServer::PageUrl(const std::string& pagePath) const {
  // The token rides in the fragment, which browsers do not send with the request, so the page
  // request itself carries no token and File asks for none.
  return "http://127.0.0.1:" + std::to_string(impl_->port) + pagePath + "#token=" + impl_->token;
}

void ScriptBridgeServer::SetPingInterval(std::chrono::milliseconds interval) {
  impl_->pingMs = interval.count();
}

void ScriptBridgeServer::Stop() { impl_->server->Stop(); }

}  // namespace Kavrel::UI
