// WinHTTP's transfers over libcurl: libcurl's results as WinHTTP errors, libcurl's
// callbacks filling a request's response, and the driving of a request's transfer.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel/Trace.h"
#include "platform/schannel/Schannel.h"
#include "platform/winhttp/CurlTrustLinux.h"
#include "platform/winhttp/ProxySettings.h"
#include "platform/winhttp/WinHttpObjectsLinux.h"

namespace Kavrel::Platform::WinHttpInternal {

// --- libcurl results as WinHTTP errors ---------------------------------------------

DWORD ErrorFromCurl(CURLcode code, bool afterRedirect) {
  // Codes not listed here become ERROR_WINHTTP_CONNECTION_ERROR. afterRedirect is the request's
  // sawRedirect and changes two of the mappings.
  switch (code) {
    case CURLE_OK:
      return ERROR_SUCCESS;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // After a redirect, this code comes from a Location whose scheme the redirect protocol list
      // excludes, such as http under an https-only list.
      return afterRedirect ? ERROR_WINHTTP_REDIRECT_FAILED : ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT:
      return ERROR_WINHTTP_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
      return ERROR_WINHTTP_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_WINHTTP_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_WINHTTP_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return ERROR_WINHTTP_SECURE_FAILURE;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return ERROR_WINHTTP_SECURE_CHANNEL_ERROR;
    case CURLE_TOO_MANY_REDIRECTS:
      return ERROR_WINHTTP_REDIRECT_FAILED;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_RANGE_ERROR:
      return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    case CURLE_ABORTED_BY_CALLBACK:
      // After a redirect this is OnPrerequest refusing the next hop.
      return afterRedirect ? ERROR_WINHTTP_REDIRECT_FAILED : ERROR_WINHTTP_OPERATION_CANCELLED;
    case CURLE_OUT_OF_MEMORY:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_WINHTTP_CONNECTION_ERROR;
  }
}

namespace {

// One line for a transfer that failed, with the WinHTTP error the caller sees.
void TraceFailure(const RequestObject& r, const char* cause, DWORD error) {
  KAVREL_TRACE(http, "%s %s failed: %s -> %u", r.verb.c_str(), r.connect->host.c_str(), cause, error);
}

// --- libcurl callbacks ----------------------------------------------------------------

// Called before each request goes out, the redirected ones included. A hop that
// leaves https after an https one is refused under the default policy, whatever the
// chain before it (libcurl's protocol list alone only knows the first URL).
int OnPrerequest(void* self, char*, char*, int, int) {
  // The effective URL read here is that of the hop about to go out. In an http→https→http chain,
  // the third hop finds lastHopSecure true and its own URL insecure, so it is refused.
  auto* r = static_cast<RequestObject*>(self);
  char* current = nullptr;
  const bool secure = r->easy && curl_easy_getinfo(r->easy, CURLINFO_EFFECTIVE_URL, &current) == CURLE_OK &&
                      current != nullptr && StartsWithNoCase(current, "https:");
  if (r->refuseDowngrade && r->lastHopSecure && !secure) {
    KAVREL_TRACE(http, "%s %s: redirect leaving https refused", r->verb.c_str(), r->connect->host.c_str());
    // Setting sawRedirect makes ErrorFromCurl report the resulting CURLE_ABORTED_BY_CALLBACK as
    // ERROR_WINHTTP_REDIRECT_FAILED.
    r->sawRedirect = true;
    return CURL_PREREQFUNC_ABORT;
  }
  r->lastHopSecure = secure;
  // Callers waiting for the connection stop at this flag, which is set on every hop that is let
  // through.
  r->connected = true;
  return CURL_PREREQFUNC_OK;
}

// Keeps the header block of each response; the last one that is neither interim
// (1xx) nor a redirect that libcurl follows is the response.
std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* self) {
  // libcurl calls this once per header line, including each response's status line and the blank
  // line that ends each block.
  auto* r = static_cast<RequestObject*>(self);
  const std::size_t length = size * count;
  ++r->activity;
  const std::string line = Trim(std::string_view(data, length));
  if (StartsWithNoCase(line, "HTTP/")) {
    r->pendingHeaders = line + "\r\n";
    const std::size_t space = line.find(' ');
    // The status is the number after the first space: "HTTP/1.1 302 Found" gives 302, and a line
    // with no space gives 0.
    r->pendingStatus = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
    r->pendingHasLocation = false;
  } else if (line.empty()) {
    // A blank line with no status line before it belongs to no block and is skipped.
    if (r->pendingHeaders.empty()) return length;
    const int status = r->pendingStatus;
    const bool interim = status >= 100 && status < 200;
    // A 3xx counts as a redirect only when libcurl follows it and it has a Location. A 304, or any
    // 3xx with redirects off, becomes the final response.
    const bool redirected = r->follows && status >= 300 && status < 400 && r->pendingHasLocation;
    if (redirected) r->sawRedirect = true;
    if (!interim && !redirected) {
      r->rawHeaders = r->pendingHeaders + "\r\n";
      r->headersDone = true;
      KAVREL_TRACE(http, "%s %s: status %d%s", r->verb.c_str(), r->connect->host.c_str(), status,
                   r->sawRedirect ? " after redirect" : "");
    }
    r->pendingHeaders.clear();
  } else if (!r->pendingHeaders.empty()) {
    // Lines arriving before any status line are dropped, because pendingHeaders is empty until one
    // is seen.
    r->pendingHeaders += line + "\r\n";
    if (StartsWithNoCase(line, "location:")) r->pendingHasLocation = true;
  }
  return length;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto* r = static_cast<RequestObject*>(self);
  const std::size_t length = size * count;
  ++r->activity;
  // Bodies of interim and redirect responses are acknowledged to libcurl but not kept.
  if (!r->headersDone) return length;  // the body of a response that is not the final one
  // libcurl pauses only while something is already buffered. With 900 KiB held, a 200 KiB chunk
  // pauses; into an empty buffer, even a 2 MiB chunk is taken whole. The paused chunk is delivered
  // again after CURLPAUSE_CONT.
  if (r->Buffered() > 0 && r->Buffered() + length > kMaxBufferedBody) {
    r->bodyPaused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // Once the caller has read everything, the vector starts over instead of growing behind
  // bodyHead.
  if (r->bodyHead == r->body.size()) {
    r->body.clear();
    r->bodyHead = 0;
  }
  r->body.insert(r->body.end(), data, data + length);
  return length;
}

std::size_t OnUpload(char* buffer, std::size_t size, std::size_t count, void* self) {
  auto* r = static_cast<RequestObject*>(self);
  // With nothing queued, returning 0 tells libcurl the body has ended, which happens only once the
  // caller has supplied the promised total. Otherwise the upload pauses until more is given.
  const std::size_t available = r->upload.size() - r->uploadPos;
  if (available == 0) {
    if (r->uploadGiven >= r->uploadTotal) return 0;
    r->uploadPaused = true;
    return CURL_READFUNC_PAUSE;
  }
  // At most libcurl's buffer size is copied, and the rest waits for the next call.
  const std::size_t n = std::min(available, size * count);
  std::memcpy(buffer, r->upload.data() + r->uploadPos, n);
  r->uploadPos += n;
  ++r->activity;
  // A fully consumed chunk is dropped so the next one starts at position 0.
  if (r->uploadPos == r->upload.size()) {
    r->upload.clear();
    r->uploadPos = 0;
  }
  return n;
}

// --- Driving a transfer ---------------------------------------------------------------

void CollectResult(RequestObject& r) {
  // Reads every queued message. Only CURLMSG_DONE carries the transfer's result.
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(r.multi, &left)) {
    if (msg->msg == CURLMSG_DONE) {
      r.done = true;
      r.result = msg->data.result;
      if (r.result != CURLE_OK) TraceFailure(r, curl_easy_strerror(r.result), ErrorFromCurl(r.result, r.sawRedirect));
    }
  }
}

// A named proxy uses the handle's list. Default and automatic use the machine-wide WinHTTP
// settings, and no-proxy chooses nothing, which yields an empty string.
std::string ProxyFor(const RequestObject& r, const ProxySetting& setting, const std::string& scheme, unsigned port) {
  std::optional<std::string> chosen;
  if (setting.accessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
    chosen = SelectProxy(setting.list, setting.bypass, scheme, r.connect->host, port);
  } else if (setting.accessType == WINHTTP_ACCESS_TYPE_DEFAULT_PROXY ||
             setting.accessType == WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY) {
    if (auto machine = ReadWinHttpSettings())
      chosen = SelectProxy(machine->proxyServer, machine->proxyBypass, scheme, r.connect->host, port);
  }
  // An empty proxy keeps libcurl from taking one from the host's environment.
  return chosen ? "http://" + *chosen : std::string();
}

void AppendHeader(curl_slist*& list, const std::string& line) {
  // curl_slist_append returns null on failure, and in that case the list stays as it was and only
  // this line is lost.
  if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
}

bool HasHeader(const RequestObject& r, std::string_view name) {
  // Names match case-insensitively and in full, so "Accept-Encoding" does not count as "Accept".
  return std::any_of(r.headers.begin(), r.headers.end(),
                     [&](const HeaderField& h) { return EqualsNoCaseAscii(h.name, name); });
}

}  // namespace

// Runs the transfer until `ready` holds or the transfer ends. A positive idleMs bounds
// each stretch without a byte exchanged; false when it ran out.
bool Pump(RequestObject& r, const std::function<bool()>& ready, int idleMs) {
  // Idle time is measured from the last change in r.activity, which the callbacks raise on each
  // header line and body or upload chunk.
  std::uint64_t lastActivity = r.activity;
  Clock::time_point idleSince = Clock::now();
  while (!r.done && !ready()) {
    int running = 0;
    // A failing multi handle ends the transfer, and it is reported as CURLE_OUT_OF_MEMORY, which
    // maps to ERROR_NOT_ENOUGH_MEMORY.
    if (curl_multi_perform(r.multi, &running) != CURLM_OK) {
      r.done = true;
      r.result = CURLE_OUT_OF_MEMORY;
      TraceFailure(r, "libcurl stopped", ErrorFromCurl(r.result, r.sawRedirect));
      break;
    }
    CollectResult(r);
    // ready() is tested again right after perform, so data the callbacks just delivered is seen
    // before any wait.
    if (r.done || ready()) break;
    if (r.activity != lastActivity) {
      lastActivity = r.activity;
      idleSince = Clock::now();
    }
    // Each wait lasts at most one second, and no longer than the idle time left: with idleMs 30000
    // and 29500 ms idle, the wait is 500 ms.
    int wait = 1000;
    if (idleMs > 0) {
      const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - idleSince).count();
      if (idle >= idleMs) {
        TraceFailure(r, "timed out", ERROR_WINHTTP_TIMEOUT);
        return false;
      }
      wait = static_cast<int>(std::min<long long>(wait, idleMs - idle));
    }
    // The poll returns early on socket activity, so the wait is an upper bound.
    curl_multi_poll(r.multi, nullptr, 0, wait, nullptr);
  }
  return true;
}

// Waits for body bytes or the end of the body. ERROR_SUCCESS when bytes are buffered
// or the body ended cleanly.
DWORD WaitForBody(RequestObject& r) {
  // The second case is a transfer that has already ended and been torn down, so there is nothing
  // left to wait for.
  if (r.Buffered() > 0 || (r.done && !r.multi)) return ERROR_SUCCESS;
  // Buffered() is 0 here, so the caller has drained the buffer and libcurl may deliver again.
  if (r.bodyPaused && r.easy) {
    r.bodyPaused = false;
    curl_easy_pause(r.easy, CURLPAUSE_CONT);
  }
  const int idle = r.timeouts.receive;
  // The wait also stops when OnBody pauses again, because the buffer is then full.
  if (!Pump(r, [&] { return r.Buffered() > 0 || r.bodyPaused; }, idle)) {
    // A time-out tears the transfer down and records CURLE_OPERATION_TIMEDOUT, which maps to
    // ERROR_WINHTTP_TIMEOUT.
    r.EndTransfer();
    r.done = true;
    r.result = CURLE_OPERATION_TIMEDOUT;
  }
  if (r.Buffered() > 0) return ERROR_SUCCESS;
  // The body ended: hand the connection back to the pool now.
  r.EndTransfer();
  return ErrorFromCurl(r.result, r.sawRedirect);
}

std::string HostForUrl(const std::string& host) {
  // Only an IPv6 literal contains a colon, so "::1" becomes "[::1]", while "example.com" stays as
  // it is.
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

DWORD StartTransfer(RequestObject& r) {
  EnsureCurl();
  SessionObject& session = *r.connect->session;
  WString agent, proxyUser, proxyPassword;
  ProxySetting proxy;
  DWORD protocols, policy, maxRedirects;
  {
    // The session's settings are copied once under its lock, so options changed later on other
    // threads do not affect this transfer.
    std::lock_guard<std::mutex> lock(session.lock);
    agent = session.agent;
    proxy = r.proxy.value_or(session.proxy);
    proxyUser = session.proxyUser;
    proxyPassword = session.proxyPassword;
    protocols = session.secureProtocols;
    policy = r.redirectPolicy.value_or(session.redirectPolicy);
    maxRedirects = r.maxRedirects.value_or(session.maxRedirects);
  }

  r.easy = curl_easy_init();
  r.multi = curl_multi_init();
  // Whichever handle was created stays in r, and EndTransfer (also run by the destructor) frees
  // it.
  if (!r.easy || !r.multi) return ERROR_NOT_ENOUGH_MEMORY;
  {
    std::lock_guard<std::mutex> lock(r.connect->poolLock);
    // A pool made before Schannel's cache was emptied is replaced. Requests still holding the old
    // one keep it alive until they finish.
    if (r.connect->pool->SslGeneration() != SslCacheGeneration()) r.connect->pool = std::make_shared<ConnectionPool>();
    r.pool = r.connect->pool;
  }

  const std::string scheme = r.secure ? "https" : "http";
  const unsigned port = r.connect->port != INTERNET_DEFAULT_PORT
                            ? r.connect->port
                            : (r.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  r.url = scheme + "://" + HostForUrl(r.connect->host) + ":" + std::to_string(port) + r.target;

  CURL* e = r.easy;
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // target is already escaped, and libcurl sends it unchanged rather than collapsing "." and ".."
  // segments.
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  if (r.pool->Share()) curl_easy_setopt(e, CURLOPT_SHARE, r.pool->Share());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, r.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &r);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &OnPrerequest);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &r);
  // The proxy's CONNECT response is kept from OnHeaderLine, so it is never taken for the server's
  // response.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  // Method and body.
  if (r.verb == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (r.uploadTotal > 0 || r.verb == "POST" || r.verb == "PUT") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.uploadTotal));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &OnUpload);
    curl_easy_setopt(e, CURLOPT_READDATA, &r);
    if (r.verb != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.verb.c_str());
  } else if (r.verb != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.verb.c_str());
  }

  // Headers: the caller's, and none of libcurl's own additions that WinHTTP lacks.
  for (const HeaderField& h : r.headers)
    AppendHeader(r.headerList, h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  // A bare "Name:" removes the header libcurl would add itself: its default Accept, its Expect:
  // 100-continue, and its form Content-Type for POST.
  if (!HasHeader(r, "Accept")) AppendHeader(r.headerList, "Accept:");
  if (!HasHeader(r, "Expect")) AppendHeader(r.headerList, "Expect:");
  if (!HasHeader(r, "Content-Type")) AppendHeader(r.headerList, "Content-Type:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, r.headerList);
  if (!agent.empty() && !HasHeader(r, "User-Agent")) {
    const std::string ua = Utf16ToUtf8(agent);
    curl_easy_setopt(e, CURLOPT_USERAGENT, ua.c_str());  // libcurl copies the text
  }

  // Redirects as WinHTTP follows them.
  r.follows = !(r.disabledFeatures & WINHTTP_DISABLE_REDIRECTS) && policy != WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, r.follows ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(maxRedirects));
  // When the first URL is https under the default policy, libcurl itself refuses redirects to
  // http. OnPrerequest covers chains that start on http.
  const bool httpsOnly = r.secure && policy == WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, httpsOnly ? "https" : "http,https");
  r.refuseDowngrade = policy == WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  r.lastHopSecure = r.secure;
  if (r.disabledFeatures & WINHTTP_DISABLE_KEEP_ALIVE) curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);

  const std::string proxyUrl = ProxyFor(r, proxy, scheme, port);
  curl_easy_setopt(e, CURLOPT_PROXY, proxyUrl.c_str());
  // Proxy credentials are passed only when a proxy is actually used.
  if (!proxyUrl.empty()) {
    if (!proxyUser.empty()) curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, Utf16ToUtf8(proxyUser).c_str());
    if (!proxyPassword.empty()) curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, Utf16ToUtf8(proxyPassword).c_str());
  }

  // Resolving and connecting (TLS handshake included) share libcurl's one limit.
  if (r.timeouts.connect > 0) {
    // The resolve time is added because libcurl's single limit covers resolving too: connect 60000
    // and resolve 10000 give 70000 ms. A connect time-out of 0 leaves libcurl's default.
    const long limit = static_cast<long>(r.timeouts.connect) + std::max(0, r.timeouts.resolve);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, limit);
  }

  // TLS 1.2 and later only, whatever older protocols the caller's set names.
  const long minimum = (protocols & WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2) ? CURL_SSLVERSION_TLSv1_2
                                                                         : CURL_SSLVERSION_TLSv1_3;
  // The lowest version is TLS 1.2 when the set has it, else TLS 1.3. The highest is left to
  // libcurl.
  curl_easy_setopt(e, CURLOPT_SSLVERSION, minimum | CURL_SSLVERSION_MAX_DEFAULT);
  // A failure to load the trusted authorities ends the send before any connection is attempted.
  if (ApplyTrustedAuthorities(e) != CURLE_OK) return ERROR_WINHTTP_SECURE_FAILURE;

  // Nothing runs yet: the transfer advances only inside Pump.
  if (curl_multi_add_handle(r.multi, e) != CURLM_OK) return ERROR_WINHTTP_INTERNAL_ERROR;
  return ERROR_SUCCESS;
}


}  // namespace Kavrel::Platform::WinHttpInternal
