#include "ui/ScriptBridgeServer.h"

#include <httplib.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>

#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/winsock/SocketOptions.h"

namespace Kavrel::UI {

namespace {

// A comment line on an idle event stream, so that a dead peer is noticed.
constexpr std::chrono::milliseconds kPingInterval{10000};
// Browsers keep up to 6 connections each, synchronous calls and their nested calls each
// hold a thread while they wait, and so does the event stream.
constexpr size_t kServerThreads = 32;

std::string RandomToken() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0xF]);
  }
  return token;
}

bool EqualsConstantTime(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

void Answer(httplib::Response& res, int status, const std::string& body, const char* type) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  if (!body.empty()) res.set_content(body, type);
}

void BadRequest(httplib::Response& res, const std::string& why) {
  KAVREL_TRACE(bridge, "bad request: %s", why.c_str());
  Answer(res, 400, why + "\n", "text/plain");
}

}  // namespace

bool IsAllowedBridgeRequest(const std::string& token, int port, std::string_view tokenHeader,
                            std::string_view host, const std::string* origin) {
  if (token.empty() || !EqualsConstantTime(tokenHeader, token)) return false;
  const std::string portText = std::to_string(port);
  const std::string lowerHost = Lower(host);
  if (lowerHost != "127.0.0.1:" + portText && lowerHost != "localhost:" + portText) return false;
  if (origin) {
    const std::string lowerOrigin = Lower(*origin);
    if (lowerOrigin != "http://127.0.0.1:" + portText && lowerOrigin != "http://localhost:" + portText)
      return false;
  }
  return true;
}

namespace {
// A command's name for trace lines (never its arguments: they may carry PINs).
std::string CommandText(const Variant& name) {
  if (name.vt == VT_BSTR) return Platform::Utf16ToUtf8(name.bstrVal);
  if (name.vt == VT_I4) return "#" + std::to_string(name.lVal);
  return "?";
}
}  // namespace

class ScriptBridgeServer::Impl {
 public:
  httplib::Server server;
  std::thread listener;
  std::shared_ptr<PageChannel> channel;
  Handlers handlers;
  std::string token;
  int port = 0;
  bool stopped = false;
  std::atomic<bool> listenerEnded{false};
  std::atomic<std::int64_t> pingMs{kPingInterval.count()};

  void Routes();
};

void ScriptBridgeServer::Impl::Routes() {
  server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  server.set_tcp_nodelay(true);  // otherwise every small exchange waits for a delayed ACK
  // The library's default also sets SO_REUSEPORT, which would let a second listener share
  // our port and its connections.
  server.set_socket_options([](socket_t sock) { Platform::SetExclusiveListenOptions(sock); });
  server.set_keep_alive_max_count(1u << 30);
  server.set_keep_alive_timeout(2);  // stop() waits for idle keep-alive connections
  server.set_payload_max_length(kMaxBody);

  // The token, Host and Origin checks run before any body is read or any handler runs.
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.path.rfind("/external/", 0) != 0) return httplib::Server::HandlerResponse::Unhandled;
    const bool single = req.get_header_value_count("X-Kavrel-Token") == 1 &&
                        req.get_header_value_count("Host") == 1 && req.get_header_value_count("Origin") <= 1;
    const std::string origin = req.get_header_value("Origin");
    if (!single ||
        !IsAllowedBridgeRequest(token, port, req.get_header_value("X-Kavrel-Token"),
                                req.get_header_value("Host"), req.has_header("Origin") ? &origin : nullptr)) {
      KAVREL_TRACE(bridge, "refused %s %s: token, Host or Origin not ours", req.method.c_str(), req.path.c_str());
      Answer(res, 403, "forbidden\n", "text/plain");
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // No browser guesses another type than the one an answer gives, and the page runs
  // only its own files: scripts, connections and frames from this server alone (styles
  // set from script stay allowed: the page sets colours and widths that way).
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Content-Security-Policy", kContentSecurityPolicy);
  });
  // A body over the limit is read away by the library and answered 413; to the page it
  // is simply a malformed request.
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 413) BadRequest(res, "request body too large");
  });

  server.Post("/external/callc", [this](const httplib::Request& req, httplib::Response& res) {
    CallcRequest request;
    if (auto error = ParseCallc(req.body, &request); !error.empty()) return BadRequest(res, error);
    KAVREL_TRACE(bridge, "callc %s", CommandText(request.name).c_str());
    Answer(res, 200, channel->BeginCallc(request), "application/json");
  });
  server.Post("/external/continue", [this](const httplib::Request& req, httplib::Response& res) {
    ContinueRequest request;
    if (auto error = ParseContinue(req.body, &request); !error.empty()) return BadRequest(res, error);
    std::string step;
    if (!channel->Continue(request, &step)) return BadRequest(res, "unknown callc");
    Answer(res, 200, step, "application/json");
  });
  server.Post("/external/reply", [this](const httplib::Request& req, httplib::Response& res) {
    PageReply reply;
    if (auto error = ParseReply(req.body, &reply); !error.empty()) return BadRequest(res, error);
    channel->Reply(reply);
    Answer(res, 204, {}, nullptr);
  });
  for (const bool queued : {true, false}) {
    server.Post(queued ? "/external/asyncallc" : "/external/asyncalld",
                [this, queued](const httplib::Request& req, httplib::Response& res) {
                  AsyncRequest request;
                  if (auto error = ParseAsync(req.body, queued, &request); !error.empty())
                    return BadRequest(res, error);
                  KAVREL_TRACE(bridge, "%s %s (seq %lld)", queued ? "asyncallc" : "asyncalld",
                               CommandText(request.name).c_str(), static_cast<long long>(request.seq));
                  if (!handlers.async || !handlers.async(std::move(request), queued))
                    return BadRequest(res, "seq already used or too far ahead");
                  Answer(res, 202, {}, nullptr);
                });
  }
  server.Post("/external/chrome", [this](const httplib::Request& req, httplib::Response& res) {
    ChromeRequest request;
    if (auto error = ParseChrome(req.body, &request); !error.empty()) return BadRequest(res, error);
    if (!handlers.chrome || !handlers.chrome(request)) return BadRequest(res, "unknown element or event");
    Answer(res, 204, {}, nullptr);
  });
  server.Get("/external/events", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string page = req.has_param("page") ? req.get_param_value("page") : std::string{};
    if (page.size() > 128) return BadRequest(res, "bad page");
    auto stream = channel;
    auto* ping = &pingMs;
    const std::uint64_t id = stream->OpenStream(page);
    KAVREL_TRACE(bridge, "event stream %llu opened", static_cast<unsigned long long>(id));
    if (id == 0) return Answer(res, 503, "closing\n", "text/plain");
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream, id, ping, opened = false](size_t, httplib::DataSink& sink) mutable {
          if (!opened) {  // a first line, so that the page knows the stream is live
            opened = true;
            return sink.write(": open\n\n", 8);
          }
          std::vector<std::string> events;
          switch (stream->ReadStream(id, std::chrono::milliseconds(ping->load()), &events)) {
            case PageChannel::StreamRead::Closed:
              sink.done();
              return true;
            case PageChannel::StreamRead::Idle:
              return sink.write(": ping\n\n", 8);
            case PageChannel::StreamRead::Events: {
              std::string out;
              for (const auto& event : events) out += "data: " + event + "\n\n";
              return sink.write(out.data(), out.size());
            }
          }
          return false;
        },
        [stream, id](bool) { stream->CloseStream(id); });
  });
  server.Get("/external/.*", [](const httplib::Request&, httplib::Response& res) {
    Answer(res, 404, "not found\n", "text/plain");
  });
  server.Post("/external/.*", [](const httplib::Request&, httplib::Response& res) {
    Answer(res, 404, "not found\n", "text/plain");
  });
  // The page and its files: public, no token.
  // Any path, line breaks included (".*" stops at one), so that every name is judged here.
  server.Get(R"([\s\S]*)", [this](const httplib::Request& req, httplib::Response& res) {
    // A resource name never holds a control character (one could forge a log line).
    if (std::any_of(req.path.begin(), req.path.end(), [](char c) {
          const auto byte = static_cast<unsigned char>(c);
          return byte < 0x20 || byte == 0x7f;
        }))
      return BadRequest(res, "bad resource name");
    std::string bytes;
    std::string type;
    if (!handlers.file || !handlers.file(req.path, &bytes, &type)) {
      return Answer(res, 404, "not found\n", "text/plain");
    }
    if (bytes.empty()) return Answer(res, 204, {}, nullptr);
    res.set_header("Cache-Control", "no-cache");
    res.set_content(std::move(bytes), type.c_str());
  });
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
  impl->Routes();
  if (port > 0) {
    if (!impl->server.bind_to_port("127.0.0.1", port)) {
      if (error) *error = Platform::HRESULT_FROM_WIN32(10048);  // WSAEADDRINUSE
      return nullptr;
    }
    impl->port = port;
  } else {
    impl->port = impl->server.bind_to_any_port("127.0.0.1");
    if (impl->port <= 0) {
      if (error) *error = Platform::E_FAIL;
      return nullptr;
    }
  }
  Impl* raw = impl.get();
  impl->listener = std::thread([raw] {
    raw->server.listen_after_bind();
    raw->listenerEnded = true;
  });
  // stop() only reaches a server that already runs its accept loop.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!impl->server.is_running() && !impl->listenerEnded && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  if (error) *error = Platform::S_OK;
  return std::unique_ptr<ScriptBridgeServer>(new ScriptBridgeServer(std::move(impl)));
}

ScriptBridgeServer::ScriptBridgeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ScriptBridgeServer::~ScriptBridgeServer() { Stop(); }

int ScriptBridgeServer::Port() const { return impl_->port; }

const std::string& ScriptBridgeServer::Token() const { return impl_->token; }

std::string ScriptBridgeServer::PageUrl(const std::string& pagePath) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + pagePath + "#token=" + impl_->token;
}

void ScriptBridgeServer::SetPingInterval(std::chrono::milliseconds interval) {
  impl_->pingMs = interval.count();
}

void ScriptBridgeServer::Stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  impl_->server.stop();
  if (impl_->listener.joinable()) impl_->listener.join();
}

}  // namespace Kavrel::UI
