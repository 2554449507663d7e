// WinHTTP over libcurl. Each request runs one libcurl transfer in a multi handle of
// its own, driven from the calling thread only while a WinHTTP call waits for
// something (connection, headers, body bytes), so the pull model of WinHTTP maps onto
// libcurl's push model with at most one bounded buffer of body bytes per request.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/kernel/GlobalMemory.h"
#include "platform/kernel/Text.h"
#include "platform/winhttp/CurlTrustLinux.h"
#include "platform/winhttp/ProxySettings.h"
#include "platform/winhttp/WinHttp.h"
#include "platform/winhttp/WinHttpUrl.h"

namespace Kavrel::Platform {
namespace {

using Clock = std::chrono::steady_clock;

// Body bytes held for the caller before libcurl is paused.
constexpr std::size_t kMaxBufferedBody = 1024 * 1024;
constexpr long kReceiveBufferSize = 128 * 1024;
constexpr DWORD kOfferedProtocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
constexpr DWORD kKnownProtocols = WINHTTP_FLAG_SECURE_PROTOCOL_SSL2 | WINHTTP_FLAG_SECURE_PROTOCOL_SSL3 |
                                  WINHTTP_FLAG_SECURE_PROTOCOL_TLS1 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1 |
                                  kOfferedProtocols;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE_;
}

BOOL Succeed() {
  SetLastError(ERROR_SUCCESS);
  return TRUE_;
}

std::mutex g_testTimeoutsLock;
std::optional<WinHttpTimeouts> g_testTimeouts;

std::optional<WinHttpTimeouts> TestTimeouts() {
  std::lock_guard<std::mutex> lock(g_testTimeoutsLock);
  return g_testTimeouts;
}

WString FromNullable(const WCHAR* s) { return s ? WString(s) : WString(); }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

bool EqualsNoCaseAscii(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsWithNoCase(a, b); }

std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// --- Handle objects ------------------------------------------------------------------

struct ProxySetting {
  DWORD accessType = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
  WString list;
  WString bypass;
};

struct InternetObject {
  explicit InternetObject(DWORD handleType) : type(handleType) {}
  virtual ~InternetObject() = default;
  const DWORD type;
  DWORD_PTR context = 0;
  WinHttpTimeouts timeouts;
  int receiveResponseTimeout = -1;  // -1: the receive time-out
};

struct SessionObject : InternetObject {
  SessionObject() : InternetObject(WINHTTP_HANDLE_TYPE_SESSION) {}
  std::mutex lock;  // options may be changed while other threads send requests
  WString agent;
  ProxySetting proxy;
  WString proxyUser;
  WString proxyPassword;
  DWORD secureProtocols = kOfferedProtocols;
  DWORD redirectPolicy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  DWORD maxRedirects = 10;
};

// The idle connections of one connection handle, shared by its requests.
class ConnectionPool {
 public:
  ConnectionPool() : share_(curl_share_init()) {
    if (!share_) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &ConnectionPool::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &ConnectionPool::Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~ConnectionPool() {
    if (share_) curl_share_cleanup(share_);
  }
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  CURLSH* Share() const { return share_; }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<ConnectionPool*>(self)->locks_[static_cast<std::size_t>(data) % kLocks].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<ConnectionPool*>(self)->locks_[static_cast<std::size_t>(data) % kLocks].unlock();
  }
  static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* share_;
  std::array<std::recursive_mutex, kLocks> locks_;
};

struct ConnectObject : InternetObject {
  ConnectObject() : InternetObject(WINHTTP_HANDLE_TYPE_CONNECT) {}
  std::shared_ptr<SessionObject> session;
  std::string host;  // UTF-8, without brackets
  INTERNET_PORT port = 0;
  std::shared_ptr<ConnectionPool> pool = std::make_shared<ConnectionPool>();
};

enum class RequestState { Opened, Sent, Received };

struct HeaderField {
  std::string name;
  std::string value;
};

struct RequestObject : InternetObject {
  RequestObject() : InternetObject(WINHTTP_HANDLE_TYPE_REQUEST) {}
  ~RequestObject() override { EndTransfer(); }

  std::shared_ptr<ConnectObject> connect;
  std::string verb;
  std::string target;  // escaped path and query, starting with '/'
  bool secure = false;
  bool http10 = false;
  std::vector<HeaderField> headers;
  std::optional<ProxySetting> proxy;
  DWORD disabledFeatures = 0;
  std::optional<DWORD> redirectPolicy;
  std::optional<DWORD> maxRedirects;
  RequestState state = RequestState::Opened;

  // The transfer.
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headerList = nullptr;
  std::shared_ptr<ConnectionPool> pool;  // outlives the easy handle
  bool follows = false;
  bool connected = false;  // the request is about to go out on a connection
  bool done = false;
  CURLcode result = CURLE_OK;
  std::uint64_t activity = 0;  // grows with every byte exchanged
  bool sawRedirect = false;
  std::string url;

  // Request body: what the caller gave and libcurl has not taken yet.
  std::string upload;
  std::size_t uploadPos = 0;
  std::uint64_t uploadTotal = 0;
  std::uint64_t uploadGiven = 0;
  bool uploadPaused = false;

  // Response.
  std::string pendingHeaders;  // the response being received
  int pendingStatus = 0;
  bool pendingHasLocation = false;
  std::string rawHeaders;  // the final response's, CR LF after each line
  bool headersDone = false;
  std::vector<char> body;
  std::size_t bodyHead = 0;
  bool bodyPaused = false;

  std::size_t Buffered() const { return body.size() - bodyHead; }

  void EndTransfer() {
    if (easy) {
      if (multi) curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
      easy = nullptr;
    }
    if (multi) {
      curl_multi_cleanup(multi);
      multi = nullptr;
    }
    if (headerList) {
      curl_slist_free_all(headerList);
      headerList = nullptr;
    }
    pool.reset();
  }

  void ResetResponse() {
    EndTransfer();
    connected = done = sawRedirect = headersDone = bodyPaused = uploadPaused = false;
    result = CURLE_OK;
    pendingHeaders.clear();
    rawHeaders.clear();
    body.clear();
    bodyHead = 0;
    upload.clear();
    uploadPos = 0;
    uploadTotal = uploadGiven = 0;
  }
};

// --- Handle table ---------------------------------------------------------------------

// Constant-initialised or built on first use: the program's agent opens its session
// during static initialisation.
std::mutex g_handlesLock;
std::uintptr_t g_nextHandle = 0x00CC0000;

std::unordered_map<std::uintptr_t, std::shared_ptr<InternetObject>>& Handles() {
  static auto* table = new std::unordered_map<std::uintptr_t, std::shared_ptr<InternetObject>>();
  return *table;  // never destroyed: handles may be closed during static destruction
}

HINTERNET AddInternetHandle(std::shared_ptr<InternetObject> object) {
  std::lock_guard<std::mutex> lock(g_handlesLock);
  g_nextHandle += 4;
  Handles().emplace(g_nextHandle, std::move(object));
  return reinterpret_cast<HINTERNET>(g_nextHandle);
}

std::shared_ptr<InternetObject> LookupAny(HINTERNET handle) {
  std::lock_guard<std::mutex> lock(g_handlesLock);
  auto it = Handles().find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == Handles().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

template <class T>
std::shared_ptr<T> Lookup(HINTERNET handle, DWORD type) {
  auto object = LookupAny(handle);
  if (!object) return nullptr;
  if (object->type != type) {
    SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(object);
}

// --- libcurl results as WinHTTP errors ---------------------------------------------

DWORD ErrorFromCurl(CURLcode code, bool afterRedirect) {
  switch (code) {
    case CURLE_OK:
      return ERROR_SUCCESS;
    case CURLE_UNSUPPORTED_PROTOCOL:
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
      return ERROR_WINHTTP_OPERATION_CANCELLED;
    case CURLE_OUT_OF_MEMORY:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_WINHTTP_CONNECTION_ERROR;
  }
}

// --- libcurl callbacks ----------------------------------------------------------------

int OnPrerequest(void* self, char*, char*, int, int) {
  static_cast<RequestObject*>(self)->connected = true;
  return CURL_PREREQFUNC_OK;
}

// Keeps the header block of each response; the last one that is neither interim
// (1xx) nor a redirect that libcurl follows is the response.
std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* self) {
  auto* r = static_cast<RequestObject*>(self);
  const std::size_t length = size * count;
  ++r->activity;
  const std::string line = Trim(std::string_view(data, length));
  if (StartsWithNoCase(line, "HTTP/")) {
    r->pendingHeaders = line + "\r\n";
    const std::size_t space = line.find(' ');
    r->pendingStatus = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
    r->pendingHasLocation = false;
  } else if (line.empty()) {
    if (r->pendingHeaders.empty()) return length;
    const int status = r->pendingStatus;
    const bool interim = status >= 100 && status < 200;
    const bool redirected = r->follows && status >= 300 && status < 400 && r->pendingHasLocation;
    if (redirected) r->sawRedirect = true;
    if (!interim && !redirected) {
      r->rawHeaders = r->pendingHeaders + "\r\n";
      r->headersDone = true;
    }
    r->pendingHeaders.clear();
  } else if (!r->pendingHeaders.empty()) {
    r->pendingHeaders += line + "\r\n";
    if (StartsWithNoCase(line, "location:")) r->pendingHasLocation = true;
  }
  return length;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto* r = static_cast<RequestObject*>(self);
  const std::size_t length = size * count;
  ++r->activity;
  if (!r->headersDone) return length;  // the body of a response that is not the final one
  if (r->Buffered() > 0 && r->Buffered() + length > kMaxBufferedBody) {
    r->bodyPaused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (r->bodyHead == r->body.size()) {
    r->body.clear();
    r->bodyHead = 0;
  }
  r->body.insert(r->body.end(), data, data + length);
  return length;
}

std::size_t OnUpload(char* buffer, std::size_t size, std::size_t count, void* self) {
  auto* r = static_cast<RequestObject*>(self);
  const std::size_t available = r->upload.size() - r->uploadPos;
  if (available == 0) {
    if (r->uploadGiven >= r->uploadTotal) return 0;
    r->uploadPaused = true;
    return CURL_READFUNC_PAUSE;
  }
  const std::size_t n = std::min(available, size * count);
  std::memcpy(buffer, r->upload.data() + r->uploadPos, n);
  r->uploadPos += n;
  ++r->activity;
  if (r->uploadPos == r->upload.size()) {
    r->upload.clear();
    r->uploadPos = 0;
  }
  return n;
}

// --- Driving a transfer ---------------------------------------------------------------

void CollectResult(RequestObject& r) {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(r.multi, &left)) {
    if (msg->msg == CURLMSG_DONE) {
      r.done = true;
      r.result = msg->data.result;
    }
  }
}

// Runs the transfer until `ready` holds or the transfer ends. A positive idleMs bounds
// each stretch without a byte exchanged; false when it ran out.
bool Pump(RequestObject& r, const std::function<bool()>& ready, int idleMs) {
  std::uint64_t lastActivity = r.activity;
  Clock::time_point idleSince = Clock::now();
  while (!r.done && !ready()) {
    int running = 0;
    if (curl_multi_perform(r.multi, &running) != CURLM_OK) {
      r.done = true;
      r.result = CURLE_OUT_OF_MEMORY;
      break;
    }
    CollectResult(r);
    if (r.done || ready()) break;
    if (r.activity != lastActivity) {
      lastActivity = r.activity;
      idleSince = Clock::now();
    }
    int wait = 1000;
    if (idleMs > 0) {
      const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - idleSince).count();
      if (idle >= idleMs) return false;
      wait = static_cast<int>(std::min<long long>(wait, idleMs - idle));
    }
    curl_multi_poll(r.multi, nullptr, 0, wait, nullptr);
  }
  return true;
}

// Waits for body bytes or the end of the body. ERROR_SUCCESS when bytes are buffered
// or the body ended cleanly.
DWORD WaitForBody(RequestObject& r) {
  if (r.Buffered() > 0 || (r.done && !r.multi)) return ERROR_SUCCESS;
  if (r.bodyPaused && r.easy) {
    r.bodyPaused = false;
    curl_easy_pause(r.easy, CURLPAUSE_CONT);
  }
  const int idle = r.timeouts.receive;
  if (!Pump(r, [&] { return r.Buffered() > 0 || r.bodyPaused; }, idle)) {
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
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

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
  if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
}

bool HasHeader(const RequestObject& r, std::string_view name) {
  return std::any_of(r.headers.begin(), r.headers.end(),
                     [&](const HeaderField& h) { return EqualsNoCaseAscii(h.name, name); });
}

DWORD StartTransfer(RequestObject& r) {
  EnsureCurl();
  SessionObject& session = *r.connect->session;
  WString agent, proxyUser, proxyPassword;
  ProxySetting proxy;
  DWORD protocols, policy, maxRedirects;
  {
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
  if (!r.easy || !r.multi) return ERROR_NOT_ENOUGH_MEMORY;
  r.pool = r.connect->pool;

  const std::string scheme = r.secure ? "https" : "http";
  const unsigned port = r.connect->port != INTERNET_DEFAULT_PORT
                            ? r.connect->port
                            : (r.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  r.url = scheme + "://" + HostForUrl(r.connect->host) + ":" + std::to_string(port) + r.target;

  CURL* e = r.easy;
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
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
  const bool httpsOnly = r.secure && policy == WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, httpsOnly ? "https" : "http,https");
  if (r.disabledFeatures & WINHTTP_DISABLE_KEEP_ALIVE) curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);

  const std::string proxyUrl = ProxyFor(r, proxy, scheme, port);
  curl_easy_setopt(e, CURLOPT_PROXY, proxyUrl.c_str());
  if (!proxyUrl.empty()) {
    if (!proxyUser.empty()) curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, Utf16ToUtf8(proxyUser).c_str());
    if (!proxyPassword.empty()) curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, Utf16ToUtf8(proxyPassword).c_str());
  }

  // Resolving and connecting (TLS handshake included) share libcurl's one limit.
  if (r.timeouts.connect > 0) {
    const long limit = static_cast<long>(r.timeouts.connect) + std::max(0, r.timeouts.resolve);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, limit);
  }

  // TLS 1.2 and later only, whatever older protocols the caller's set names.
  const long minimum = (protocols & WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2) ? CURL_SSLVERSION_TLSv1_2
                                                                         : CURL_SSLVERSION_TLSv1_3;
  curl_easy_setopt(e, CURLOPT_SSLVERSION, minimum | CURL_SSLVERSION_MAX_DEFAULT);
  if (ApplyTrustedAuthorities(e) != CURLE_OK) return ERROR_WINHTTP_SECURE_FAILURE;

  if (curl_multi_add_handle(r.multi, e) != CURLM_OK) return ERROR_WINHTTP_INTERNAL_ERROR;
  return ERROR_SUCCESS;
}

// --- Headers ------------------------------------------------------------------------

// Standard header names by WINHTTP_QUERY_* level.
const char* HeaderNameForLevel(DWORD level) {
  static const std::unordered_map<DWORD, const char*> names = {
      {0, "MIME-Version"}, {1, "Content-Type"}, {2, "Content-Transfer-Encoding"}, {3, "Content-ID"},
      {4, "Content-Description"}, {5, "Content-Length"}, {6, "Content-Language"}, {7, "Allow"},
      {8, "Public"}, {9, "Date"}, {10, "Expires"}, {11, "Last-Modified"}, {12, "Message-ID"}, {13, "URI"},
      {14, "Derived-From"}, {15, "Cost"}, {16, "Link"}, {17, "Pragma"}, {23, "Connection"}, {24, "Accept"},
      {25, "Accept-Charset"}, {26, "Accept-Encoding"}, {27, "Accept-Language"}, {28, "Authorization"},
      {29, "Content-Encoding"}, {30, "Forwarded"}, {31, "From"}, {32, "If-Modified-Since"}, {33, "Location"},
      {34, "Orig-URI"}, {35, "Referer"}, {36, "Retry-After"}, {37, "Server"}, {38, "Title"},
      {39, "User-Agent"}, {40, "WWW-Authenticate"}, {41, "Proxy-Authenticate"}, {42, "Accept-Ranges"},
      {43, "Set-Cookie"}, {44, "Cookie"}, {46, "Refresh"}, {47, "Content-Disposition"}, {48, "Age"},
      {49, "Cache-Control"}, {50, "Content-Base"}, {51, "Content-Location"}, {52, "Content-MD5"},
      {53, "Content-Range"}, {54, "ETag"}, {55, "Host"}, {56, "If-Match"}, {57, "If-None-Match"},
      {58, "If-Range"}, {59, "If-Unmodified-Since"}, {60, "Max-Forwards"}, {61, "Proxy-Authorization"},
      {62, "Range"}, {63, "Transfer-Encoding"}, {64, "Upgrade"}, {65, "Vary"}, {66, "Via"}, {67, "Warning"},
      {68, "Expect"}, {69, "Proxy-Connection"}, {70, "Unless-Modified-Since"}};
  auto it = names.find(level);
  return it == names.end() ? nullptr : it->second;
}

std::vector<HeaderField> ParseFields(const std::string& raw, std::string* statusLine) {
  std::vector<HeaderField> fields;
  std::size_t start = 0;
  bool first = true;
  while (start < raw.size()) {
    std::size_t end = raw.find("\r\n", start);
    if (end == std::string::npos) end = raw.size();
    const std::string line = raw.substr(start, end - start);
    start = end + 2;
    if (line.empty()) continue;
    if (first) {
      first = false;
      if (statusLine) *statusLine = line;
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    fields.push_back({Trim(line.substr(0, colon)), Trim(line.substr(colon + 1))});
  }
  return fields;
}

// Splits "Name: value\r\nName2: value2" (a caller's header text) into fields.
std::vector<HeaderField> SplitHeaderText(const WString& text) {
  std::vector<HeaderField> out;
  const std::string utf8 = Utf16ToUtf8(text);
  std::size_t start = 0;
  while (start < utf8.size()) {
    std::size_t end = utf8.find_first_of("\r\n", start);
    if (end == std::string::npos) end = utf8.size();
    const std::string line = utf8.substr(start, end - start);
    start = end + 1;
    const std::size_t colon = line.find(':');
    if (Trim(line).empty() || colon == std::string::npos || colon == 0) continue;
    out.push_back({Trim(line.substr(0, colon)), Trim(line.substr(colon + 1))});
  }
  return out;
}

DWORD AddHeaders(RequestObject& r, const WString& text, DWORD modifiers) {
  const auto fields = SplitHeaderText(text);
  if (fields.empty()) return ERROR_INVALID_PARAMETER;
  for (const HeaderField& field : fields) {
    auto it = std::find_if(r.headers.begin(), r.headers.end(),
                           [&](const HeaderField& h) { return EqualsNoCaseAscii(h.name, field.name); });
    const bool exists = it != r.headers.end();
    if (modifiers & WINHTTP_ADDREQ_FLAG_ADD_IF_NEW) {
      if (exists) return ERROR_WINHTTP_HEADER_ALREADY_EXISTS;
      r.headers.push_back(field);
    } else if (modifiers & WINHTTP_ADDREQ_FLAG_REPLACE) {
      if (exists) {
        if (field.value.empty()) {
          r.headers.erase(it);
        } else {
          it->value = field.value;
        }
      } else if (modifiers & WINHTTP_ADDREQ_FLAG_ADD) {
        r.headers.push_back(field);
      } else {
        return ERROR_WINHTTP_HEADER_NOT_FOUND;
      }
    } else if (modifiers & (WINHTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA | WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON)) {
      if (exists) {
        it->value += (modifiers & WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON) ? "; " : ", ";
        it->value += field.value;
      } else {
        r.headers.push_back(field);
      }
    } else {
      r.headers.push_back(field);
    }
  }
  return ERROR_SUCCESS;
}

BOOL WriteText(const std::string& utf8, void* buffer, DWORD* bufferLength) {
  const WString text = Utf8ToUtf16(utf8);
  const DWORD needed = static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR));
  if (!buffer || *bufferLength < needed) {
    *bufferLength = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
  static_cast<WCHAR*>(buffer)[text.size()] = 0;
  *bufferLength = static_cast<DWORD>(text.size() * sizeof(WCHAR));
  return Succeed();
}

BOOL WriteNumber(const std::string& text, bool wide, void* buffer, DWORD* bufferLength) {
  const std::string digits = Trim(text);
  if (digits.empty() || digits.size() > 20 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return Fail(ERROR_WINHTTP_INVALID_QUERY_REQUEST);
  const unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
  const DWORD size = wide ? 8 : 4;
  if (!wide && value > 0xFFFFFFFFull) return Fail(ERROR_WINHTTP_INVALID_QUERY_REQUEST);
  if (!buffer || *bufferLength < size) {
    *bufferLength = size;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  if (wide) {
    const QWORD v = value;
    std::memcpy(buffer, &v, 8);
  } else {
    const DWORD v = static_cast<DWORD>(value);
    std::memcpy(buffer, &v, 4);
  }
  *bufferLength = size;
  return Succeed();
}

// --- Options ----------------------------------------------------------------------------

BOOL ReadDwordOption(const void* buffer, DWORD length, DWORD* out) {
  if (!buffer || length < sizeof(DWORD)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(out, buffer, sizeof(DWORD));
  return TRUE_;
}

BOOL ReturnDword(DWORD value, void* buffer, DWORD* length) {
  if (!buffer || *length < sizeof(DWORD)) {
    *length = sizeof(DWORD);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, &value, sizeof(DWORD));
  *length = sizeof(DWORD);
  return Succeed();
}

// A string option's value: `length` in characters.
WString OptionText(const void* buffer, DWORD length) {
  if (!buffer) return {};
  const auto* text = static_cast<const WCHAR*>(buffer);
  WString value(text, length);
  const std::size_t nul = value.find(u'\0');
  if (nul != WString::npos) value.resize(nul);
  return value;
}

BOOL ReturnText(const WString& value, void* buffer, DWORD* length) {
  const DWORD needed = static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR));
  if (!buffer || *length < needed) {
    *length = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, value.data(), value.size() * sizeof(WCHAR));
  static_cast<WCHAR*>(buffer)[value.size()] = 0;
  *length = static_cast<DWORD>(value.size() * sizeof(WCHAR));
  return Succeed();
}

// WINHTTP_PROXY_INFO with its strings packed after it in the caller's buffer.
BOOL ReturnProxy(const ProxySetting& proxy, void* buffer, DWORD* length) {
  const std::size_t listBytes = proxy.list.empty() ? 0 : (proxy.list.size() + 1) * sizeof(WCHAR);
  const std::size_t bypassBytes = proxy.bypass.empty() ? 0 : (proxy.bypass.size() + 1) * sizeof(WCHAR);
  const DWORD needed = static_cast<DWORD>(sizeof(WINHTTP_PROXY_INFO) + listBytes + bypassBytes);
  if (!buffer || *length < needed) {
    *length = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  auto* info = static_cast<WINHTTP_PROXY_INFO*>(buffer);
  auto* strings = reinterpret_cast<WCHAR*>(info + 1);
  info->dwAccessType = proxy.accessType;
  info->lpszProxy = nullptr;
  info->lpszProxyBypass = nullptr;
  if (listBytes) {
    std::memcpy(strings, proxy.list.c_str(), listBytes);
    info->lpszProxy = strings;
    strings += proxy.list.size() + 1;
  }
  if (bypassBytes) {
    std::memcpy(strings, proxy.bypass.c_str(), bypassBytes);
    info->lpszProxyBypass = strings;
  }
  *length = needed;
  return Succeed();
}

BOOL ParseProxyOption(const void* buffer, DWORD length, ProxySetting* out) {
  if (!buffer || length < sizeof(WINHTTP_PROXY_INFO)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  const auto* info = static_cast<const WINHTTP_PROXY_INFO*>(buffer);
  ProxySetting p;
  p.accessType = info->dwAccessType;
  if (p.accessType != WINHTTP_ACCESS_TYPE_DEFAULT_PROXY && p.accessType != WINHTTP_ACCESS_TYPE_NO_PROXY &&
      p.accessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY)
    return Fail(ERROR_INVALID_PARAMETER);
  p.list = FromNullable(info->lpszProxy);
  p.bypass = FromNullable(info->lpszProxyBypass);
  if (p.accessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && p.list.empty()) return Fail(ERROR_INVALID_PARAMETER);
  *out = p;
  return TRUE_;
}

int* TimeoutField(InternetObject& o, DWORD option) {
  switch (option) {
    case WINHTTP_OPTION_RESOLVE_TIMEOUT: return &o.timeouts.resolve;
    case WINHTTP_OPTION_CONNECT_TIMEOUT: return &o.timeouts.connect;
    case WINHTTP_OPTION_SEND_TIMEOUT: return &o.timeouts.send;
    case WINHTTP_OPTION_RECEIVE_TIMEOUT: return &o.timeouts.receive;
    case WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT: return &o.receiveResponseTimeout;
    default: return nullptr;
  }
}

int NormalizeTimeout(int value) { return value < 0 ? 0 : value; }

}  // namespace

// --- Sessions, connections, requests -------------------------------------------------

HINTERNET WinHttpOpen(const WCHAR* agent, DWORD accessType, const WCHAR* proxy, const WCHAR* proxyBypass,
                      DWORD flags) {
  if (flags & WINHTTP_FLAG_ASYNC) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (accessType != WINHTTP_ACCESS_TYPE_DEFAULT_PROXY && accessType != WINHTTP_ACCESS_TYPE_NO_PROXY &&
      accessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY && accessType != WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto session = std::make_shared<SessionObject>();
  session->agent = FromNullable(agent);
  session->proxy.accessType = accessType;
  if (accessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
    session->proxy.list = FromNullable(proxy);
    session->proxy.bypass = FromNullable(proxyBypass);
    if (session->proxy.list.empty()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  EnsureCurl();
  HINTERNET handle = AddInternetHandle(session);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

HINTERNET WinHttpConnect(HINTERNET sessionHandle, const WCHAR* serverName, INTERNET_PORT serverPort, DWORD) {
  auto session = Lookup<SessionObject>(sessionHandle, WINHTTP_HANDLE_TYPE_SESSION);
  if (!session) return nullptr;
  WString server = FromNullable(serverName);
  if (server.size() > 2 && server.front() == u'[' && server.back() == u']') server = server.substr(1, server.size() - 2);
  const std::string host = Utf16ToUtf8(server);
  if (host.empty() || host.find_first_of(" /?#@\\\t\r\n") != std::string::npos) {
    SetLastError(server.empty() ? ERROR_INVALID_PARAMETER : ERROR_WINHTTP_INVALID_URL);
    return nullptr;
  }
  auto connect = std::make_shared<ConnectObject>();
  connect->session = session;
  connect->host = host;
  connect->port = serverPort;
  connect->timeouts = session->timeouts;
  connect->receiveResponseTimeout = session->receiveResponseTimeout;
  HINTERNET handle = AddInternetHandle(connect);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

HINTERNET WinHttpOpenRequest(HINTERNET connectHandle, const WCHAR* verb, const WCHAR* objectName,
                             const WCHAR* version, const WCHAR* referrer, const WCHAR* const* acceptTypes,
                             DWORD flags) {
  auto connect = Lookup<ConnectObject>(connectHandle, WINHTTP_HANDLE_TYPE_CONNECT);
  if (!connect) return nullptr;
  auto request = std::make_shared<RequestObject>();
  request->connect = connect;
  request->verb = verb && *verb ? Utf16ToUtf8(verb) : "GET";
  if (request->verb.find_first_of(" \t\r\n") != std::string::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  request->target = EscapeObjectName(FromNullable(objectName), flags);
  request->secure = (flags & WINHTTP_FLAG_SECURE) != 0;
  request->http10 = version && Utf16ToUtf8(version) == "HTTP/1.0";
  request->timeouts = connect->timeouts;
  request->receiveResponseTimeout = connect->receiveResponseTimeout;
  if (referrer && *referrer) request->headers.push_back({"Referer", Utf16ToUtf8(referrer)});
  if (acceptTypes) {
    std::string accept;
    for (const WCHAR* const* t = acceptTypes; *t; ++t) {
      if (!accept.empty()) accept += ", ";
      accept += Utf16ToUtf8(*t);
    }
    if (!accept.empty()) request->headers.push_back({"Accept", accept});
  }
  HINTERNET handle = AddInternetHandle(request);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL WinHttpAddRequestHeaders(HINTERNET requestHandle, const WCHAR* headers, DWORD headersLength, DWORD modifiers) {
  auto r = Lookup<RequestObject>(requestHandle, WINHTTP_HANDLE_TYPE_REQUEST);
  if (!r) return FALSE_;
  if (!headers) return Fail(ERROR_INVALID_PARAMETER);
  const WString text = headersLength == static_cast<DWORD>(-1) ? WString(headers) : WString(headers, headersLength);
  const DWORD error = AddHeaders(*r, text, modifiers);
  return error ? Fail(error) : Succeed();
}

BOOL WinHttpSendRequest(HINTERNET requestHandle, const WCHAR* headers, DWORD headersLength, const void* optional,
                        DWORD optionalLength, DWORD totalLength, DWORD_PTR context) {
  auto r = Lookup<RequestObject>(requestHandle, WINHTTP_HANDLE_TYPE_REQUEST);
  if (!r) return FALSE_;
  if (optionalLength && !optional) return Fail(ERROR_INVALID_PARAMETER);
  r->ResetResponse();
  if (headers && headersLength != 0) {
    const WString text =
        headersLength == static_cast<DWORD>(-1) ? WString(headers) : WString(headers, headersLength);
    const DWORD error = AddHeaders(*r, text, WINHTTP_ADDREQ_FLAG_ADD);
    if (error) return Fail(error);
  }
  r->context = context;
  if (auto forced = TestTimeouts()) {
    r->timeouts = *forced;
    r->receiveResponseTimeout = -1;
  }
  r->uploadTotal = std::max<std::uint64_t>(totalLength, optionalLength);
  if (optionalLength) r->upload.assign(static_cast<const char*>(optional), optionalLength);
  r->uploadGiven = optionalLength;

  DWORD error = StartTransfer(*r);
  if (error) {
    r->EndTransfer();
    return Fail(error);
  }
  r->state = RequestState::Sent;
  // Connecting, TLS and a failed certificate check all fail the send, as in WinHTTP.
  Pump(*r, [&] { return r->connected || r->headersDone; }, 0);
  if (r->done && r->result != CURLE_OK && !r->headersDone) {
    error = ErrorFromCurl(r->result, r->sawRedirect);
    r->EndTransfer();
    r->state = RequestState::Opened;
    return Fail(error);
  }
  return Succeed();
}

BOOL WinHttpWriteData(HINTERNET requestHandle, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten) {
  auto r = Lookup<RequestObject>(requestHandle, WINHTTP_HANDLE_TYPE_REQUEST);
  if (!r) return FALSE_;
  if (r->state != RequestState::Sent || !r->multi) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  if (bytesToWrite && !buffer) return Fail(ERROR_INVALID_PARAMETER);
  if (r->uploadGiven + bytesToWrite > r->uploadTotal) return Fail(ERROR_INVALID_PARAMETER);
  r->upload.append(static_cast<const char*>(buffer), bytesToWrite);
  r->uploadGiven += bytesToWrite;
  if (r->uploadPaused) {
    r->uploadPaused = false;
    curl_easy_pause(r->easy, CURLPAUSE_CONT);
  }
  const bool inTime = Pump(*r, [&] { return r->upload.empty() || r->uploadPaused; }, r->timeouts.send);
  if (!inTime || (r->done && r->result != CURLE_OK && !r->headersDone)) {
    const DWORD error = inTime ? ErrorFromCurl(r->result, r->sawRedirect) : ERROR_WINHTTP_TIMEOUT;
    r->EndTransfer();
    return Fail(error);
  }
  if (bytesWritten) *bytesWritten = bytesToWrite;
  return Succeed();
}

BOOL WinHttpReceiveResponse(HINTERNET requestHandle, void* reserved) {
  auto r = Lookup<RequestObject>(requestHandle, WINHTTP_HANDLE_TYPE_REQUEST);
  if (!r) return FALSE_;
  if (reserved) return Fail(ERROR_INVALID_PARAMETER);
  if (r->state != RequestState::Sent || r->uploadGiven < r->uploadTotal)
    return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  if (!r->headersDone && r->multi) {
    const int idle = r->receiveResponseTimeout >= 0 ? r->receiveResponseTimeout : r->timeouts.receive;
    if (!Pump(*r, [&] { return r->headersDone; }, idle)) {
      r->EndTransfer();
      return Fail(ERROR_WINHTTP_TIMEOUT);
    }
  }
  if (!r->headersDone) {
    const DWORD error =
        r->result == CURLE_OK ? ERROR_WINHTTP_INVALID_SERVER_RESPONSE : ErrorFromCurl(r->result, r->sawRedirect);
    r->EndTransfer();
    return Fail(error);
  }
  r->state = RequestState::Received;
  return Succeed();
}

BOOL WinHttpQueryHeaders(HINTERNET requestHandle, DWORD infoLevel, const WCHAR* name, void* buffer,
                         DWORD* bufferLength, DWORD* index) {
  auto r = Lookup<RequestObject>(requestHandle, WINHTTP_HANDLE_TYPE_REQUEST);
  if (!r) return FALSE_;
  if (!bufferLength) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD level = infoLevel & ~WINHTTP_QUERY_MODIFIER_FLAGS_MASK;
  const bool fromRequest = (infoLevel & WINHTTP_QUERY_FLAG_REQUEST_HEADERS) != 0;
  const bool number = (infoLevel & WINHTTP_QUERY_FLAG_NUMBER) != 0;
  const bool number64 = (infoLevel & WINHTTP_QUERY_FLAG_NUMBER64) != 0;
  if (infoLevel & WINHTTP_QUERY_FLAG_SYSTEMTIME) return Fail(ERROR_WINHTTP_INVALID_QUERY_REQUEST);
  if (!fromRequest && r->state != RequestState::Received) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);

  std::string statusLine;
  const std::vector<HeaderField> fields = fromRequest ? r->headers : ParseFields(r->rawHeaders, &statusLine);
  std::optional<std::string> value;
  const std::size_t firstSpace = statusLine.find(' ');
  const std::size_t secondSpace = firstSpace == std::string::npos ? firstSpace : statusLine.find(' ', firstSpace + 1);
  switch (level) {
    case WINHTTP_QUERY_STATUS_CODE:
      if (!fromRequest && firstSpace != std::string::npos)
        value = statusLine.substr(firstSpace + 1, secondSpace == std::string::npos ? std::string::npos
                                                                                  : secondSpace - firstSpace - 1);
      break;
    case WINHTTP_QUERY_STATUS_TEXT:
      if (!fromRequest && firstSpace != std::string::npos)
        value = secondSpace == std::string::npos ? std::string() : statusLine.substr(secondSpace + 1);
      break;
    case WINHTTP_QUERY_VERSION:
      if (!fromRequest) value = statusLine.substr(0, firstSpace);
      break;
    case WINHTTP_QUERY_RAW_HEADERS_CRLF:
    case WINHTTP_QUERY_RAW_HEADERS: {
      std::string raw;
      if (fromRequest) {
        raw = r->verb + " " + r->target + " HTTP/1.1\r\n";
        for (const HeaderField& h : r->headers) raw += h.name + ": " + h.value + "\r\n";
        raw += "\r\n";
      } else {
        raw = r->rawHeaders;
      }
      if (level == WINHTTP_QUERY_RAW_HEADERS) {
        std::string nulSeparated;
        for (const HeaderField& h : ParseFields(raw, &statusLine)) nulSeparated += h.name + ": " + h.value + '\0';
        raw = statusLine + '\0' + nulSeparated;  // WriteText adds the final terminator
      }
      value = raw;
      break;
    }
    default: {
      std::string headerName;
      if (level == WINHTTP_QUERY_CUSTOM) {
        if (!name || !*name) return Fail(ERROR_INVALID_PARAMETER);
        headerName = Utf16ToUtf8(name);
      } else if (const char* known = HeaderNameForLevel(level)) {
        headerName = known;
      } else {
        return Fail(ERROR_WINHTTP_INVALID_QUERY_REQUEST);
      }
      DWORD wanted = index ? *index : 0, seen = 0;
      for (const HeaderField& h : fields) {
        if (!EqualsNoCaseAscii(h.name, headerName)) continue;
        if (seen++ == wanted) {
          value = h.value;
          break;
        }
      }
      break;
    }
  }
  if (!value) return Fail(ERROR_WINHTTP_HEADER_NOT_FOUND);
  const BOOL ok = (number || number64) ? WriteNumber(*value, number64 && !number, buffer, bufferLength)
                                       : WriteText(*value, buffer, bufferLength);
  if (ok && index) ++*index;
  return ok;
}

BOOL WinHttpQueryDataAvailable(HINTERNET requestHandle, DWORD* numberOfBytesAvailable) {
  auto r = Lookup<RequestObject>(requestHandle, WINHTTP_HANDLE_TYPE_REQUEST);
  if (!r) return FALSE_;
  if (r->state != RequestState::Received) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  const DWORD error = WaitForBody(*r);
  if (error) return Fail(error);
  if (numberOfBytesAvailable)
    *numberOfBytesAvailable = static_cast<DWORD>(std::min<std::size_t>(r->Buffered(), 0xFFFFFFFFu));
  return Succeed();
}

BOOL WinHttpReadData(HINTERNET requestHandle, void* buffer, DWORD bytesToRead, DWORD* bytesRead) {
  auto r = Lookup<RequestObject>(requestHandle, WINHTTP_HANDLE_TYPE_REQUEST);
  if (!r) return FALSE_;
  if (r->state != RequestState::Received) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  if (bytesToRead && !buffer) return Fail(ERROR_INVALID_PARAMETER);
  if (bytesRead) *bytesRead = 0;
  if (bytesToRead == 0) return Succeed();
  const DWORD error = WaitForBody(*r);
  if (error) return Fail(error);
  const std::size_t n = std::min<std::size_t>(bytesToRead, r->Buffered());
  if (n) std::memcpy(buffer, r->body.data() + r->bodyHead, n);
  r->bodyHead += n;
  if (r->bodyHead == r->body.size()) {
    r->body.clear();
    r->bodyHead = 0;
  } else if (r->bodyHead > kMaxBufferedBody) {
    r->body.erase(r->body.begin(), r->body.begin() + static_cast<std::ptrdiff_t>(r->bodyHead));
    r->bodyHead = 0;
  }
  if (bytesRead) *bytesRead = static_cast<DWORD>(n);
  return Succeed();
}

BOOL WinHttpSetTimeouts(HINTERNET handle, int resolveTimeout, int connectTimeout, int sendTimeout,
                        int receiveTimeout) {
  auto object = LookupAny(handle);
  if (!object) return FALSE_;
  if (resolveTimeout < -1 || connectTimeout < -1 || sendTimeout < -1 || receiveTimeout < -1)
    return Fail(ERROR_INVALID_PARAMETER);
  object->timeouts.resolve = NormalizeTimeout(resolveTimeout);
  object->timeouts.connect = NormalizeTimeout(connectTimeout);
  object->timeouts.send = NormalizeTimeout(sendTimeout);
  object->timeouts.receive = NormalizeTimeout(receiveTimeout);
  return Succeed();
}

BOOL WinHttpSetOption(HINTERNET handle, DWORD option, const void* buffer, DWORD bufferLength) {
  auto object = LookupAny(handle);
  if (!object) return FALSE_;
  auto* session = object->type == WINHTTP_HANDLE_TYPE_SESSION ? static_cast<SessionObject*>(object.get()) : nullptr;
  auto* request = object->type == WINHTTP_HANDLE_TYPE_REQUEST ? static_cast<RequestObject*>(object.get()) : nullptr;
  DWORD value = 0;
  if (int* field = TimeoutField(*object, option)) {
    if (!ReadDwordOption(buffer, bufferLength, &value)) return FALSE_;
    *field = NormalizeTimeout(static_cast<int>(value));
    return Succeed();
  }
  switch (option) {
    case WINHTTP_OPTION_CONTEXT_VALUE:
      if (!buffer || bufferLength < sizeof(DWORD_PTR)) return Fail(ERROR_INSUFFICIENT_BUFFER);
      std::memcpy(&object->context, buffer, sizeof(DWORD_PTR));
      return Succeed();
    case WINHTTP_OPTION_PROXY: {
      if (!session && !request) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      ProxySetting proxy;
      if (!ParseProxyOption(buffer, bufferLength, &proxy)) return FALSE_;
      if (session) {
        std::lock_guard<std::mutex> lock(session->lock);
        session->proxy = proxy;
      } else {
        request->proxy = proxy;
      }
      return Succeed();
    }
    case WINHTTP_OPTION_PROXY_USERNAME:
    case WINHTTP_OPTION_PROXY_PASSWORD: {
      // Proxy credentials belong to the session here; a request passes them on.
      SessionObject* owner = session ? session : request ? request->connect->session.get() : nullptr;
      if (!owner) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      std::lock_guard<std::mutex> lock(owner->lock);
      (option == WINHTTP_OPTION_PROXY_USERNAME ? owner->proxyUser : owner->proxyPassword) =
          OptionText(buffer, bufferLength);
      return Succeed();
    }
    case WINHTTP_OPTION_USER_AGENT: {
      if (!session) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      std::lock_guard<std::mutex> lock(session->lock);
      session->agent = OptionText(buffer, bufferLength);
      return Succeed();
    }
    case WINHTTP_OPTION_SECURE_PROTOCOLS: {
      if (!session) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      if (!ReadDwordOption(buffer, bufferLength, &value)) return FALSE_;
      if ((value & ~kKnownProtocols) || !(value & kOfferedProtocols)) return Fail(ERROR_INVALID_PARAMETER);
      std::lock_guard<std::mutex> lock(session->lock);
      session->secureProtocols = value & kOfferedProtocols;
      // TLS 1.2 in the set means "TLS 1.2 and later".
      if (value & WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2) session->secureProtocols = kOfferedProtocols;
      return Succeed();
    }
    case WINHTTP_OPTION_REDIRECT_POLICY:
    case WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS: {
      if (!session && !request) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      if (!ReadDwordOption(buffer, bufferLength, &value)) return FALSE_;
      if (option == WINHTTP_OPTION_REDIRECT_POLICY && value > WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS)
        return Fail(ERROR_INVALID_PARAMETER);
      if (session) {
        std::lock_guard<std::mutex> lock(session->lock);
        (option == WINHTTP_OPTION_REDIRECT_POLICY ? session->redirectPolicy : session->maxRedirects) = value;
      } else {
        (option == WINHTTP_OPTION_REDIRECT_POLICY ? request->redirectPolicy : request->maxRedirects) = value;
      }
      return Succeed();
    }
    case WINHTTP_OPTION_DISABLE_FEATURE:
      if (!request) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      if (!ReadDwordOption(buffer, bufferLength, &value)) return FALSE_;
      request->disabledFeatures |= value;
      return Succeed();
    case WINHTTP_OPTION_HANDLE_TYPE:
    case WINHTTP_OPTION_URL:
      return Fail(ERROR_WINHTTP_OPTION_NOT_SETTABLE);
    default:
      return Fail(ERROR_WINHTTP_INVALID_OPTION);
  }
}

BOOL WinHttpQueryOption(HINTERNET handle, DWORD option, void* buffer, DWORD* bufferLength) {
  auto object = LookupAny(handle);
  if (!object) return FALSE_;
  if (!bufferLength) return Fail(ERROR_INVALID_PARAMETER);
  auto* session = object->type == WINHTTP_HANDLE_TYPE_SESSION ? static_cast<SessionObject*>(object.get()) : nullptr;
  auto* request = object->type == WINHTTP_HANDLE_TYPE_REQUEST ? static_cast<RequestObject*>(object.get()) : nullptr;
  if (int* field = TimeoutField(*object, option)) {
    int v = *field;
    if (option == WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT && v < 0) v = object->timeouts.receive;
    return ReturnDword(static_cast<DWORD>(v), buffer, bufferLength);
  }
  switch (option) {
    case WINHTTP_OPTION_HANDLE_TYPE:
      return ReturnDword(object->type, buffer, bufferLength);
    case WINHTTP_OPTION_CONTEXT_VALUE:
      if (!buffer || *bufferLength < sizeof(DWORD_PTR)) {
        *bufferLength = sizeof(DWORD_PTR);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      }
      std::memcpy(buffer, &object->context, sizeof(DWORD_PTR));
      *bufferLength = sizeof(DWORD_PTR);
      return Succeed();
    case WINHTTP_OPTION_PROXY: {
      if (request) {
        std::lock_guard<std::mutex> lock(request->connect->session->lock);
        return ReturnProxy(request->proxy.value_or(request->connect->session->proxy), buffer, bufferLength);
      }
      if (!session) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      std::lock_guard<std::mutex> lock(session->lock);
      return ReturnProxy(session->proxy, buffer, bufferLength);
    }
    case WINHTTP_OPTION_USER_AGENT: {
      if (!session) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      std::lock_guard<std::mutex> lock(session->lock);
      return ReturnText(session->agent, buffer, bufferLength);
    }
    case WINHTTP_OPTION_SECURE_PROTOCOLS: {
      if (!session) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      std::lock_guard<std::mutex> lock(session->lock);
      return ReturnDword(session->secureProtocols, buffer, bufferLength);
    }
    case WINHTTP_OPTION_URL: {
      if (!request) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      std::string url = request->url;
      if (request->easy) {
        char* effective = nullptr;
        if (curl_easy_getinfo(request->easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
          url = effective;
      }
      if (url.empty()) {
        const bool secure = request->secure;
        url = std::string(secure ? "https" : "http") + "://" + HostForUrl(request->connect->host) + request->target;
      }
      return ReturnText(Utf8ToUtf16(url), buffer, bufferLength);
    }
    case WINHTTP_OPTION_REDIRECT_POLICY:
    case WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS: {
      SessionObject* owner = session ? session : request ? request->connect->session.get() : nullptr;
      if (!owner) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      std::lock_guard<std::mutex> lock(owner->lock);
      DWORD v = option == WINHTTP_OPTION_REDIRECT_POLICY ? owner->redirectPolicy : owner->maxRedirects;
      if (request) {
        auto own = option == WINHTTP_OPTION_REDIRECT_POLICY ? request->redirectPolicy : request->maxRedirects;
        v = own.value_or(v);
      }
      return ReturnDword(v, buffer, bufferLength);
    }
    default:
      return Fail(ERROR_WINHTTP_INVALID_OPTION);
  }
}

BOOL WinHttpCloseHandle(HINTERNET handle) {
  std::shared_ptr<InternetObject> object;  // released outside the table's lock
  {
    std::lock_guard<std::mutex> lock(g_handlesLock);
    auto it = Handles().find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == Handles().end()) return Fail(ERROR_INVALID_HANDLE);
    object = std::move(it->second);
    Handles().erase(it);
  }
  object.reset();
  return Succeed();
}

// --- Proxy configuration --------------------------------------------------------------

BOOL WinHttpGetIEProxyConfigForCurrentUser(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config) {
  if (!config) return Fail(ERROR_INVALID_PARAMETER);
  config->fAutoDetect = FALSE_;
  config->lpszAutoConfigUrl = config->lpszProxy = config->lpszProxyBypass = nullptr;
  const auto settings = ReadUserConnectionSettings();
  if (!settings) {
    // Never configured: Windows' default LAN setting is "detect automatically".
    config->fAutoDetect = TRUE_;
    return Succeed();
  }
  config->fAutoDetect = (settings->flags & PROXY_TYPE_AUTO_DETECT) ? TRUE_ : FALSE_;
  if (settings->flags & PROXY_TYPE_AUTO_PROXY_URL)
    config->lpszAutoConfigUrl = GlobalAllocString(settings->autoConfigUrl);
  if (settings->flags & PROXY_TYPE_PROXY) {
    config->lpszProxy = GlobalAllocString(settings->proxyServer);
    config->lpszProxyBypass = GlobalAllocString(settings->proxyBypass);
  }
  return Succeed();
}

BOOL WinHttpGetProxyForUrl(HINTERNET sessionHandle, const WCHAR* url, WINHTTP_AUTOPROXY_OPTIONS* options,
                           WINHTTP_PROXY_INFO* proxyInfo) {
  auto session = Lookup<SessionObject>(sessionHandle, WINHTTP_HANDLE_TYPE_SESSION);
  if (!session) return FALSE_;
  if (!url || !options || !proxyInfo) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD known = WINHTTP_AUTOPROXY_AUTO_DETECT | WINHTTP_AUTOPROXY_CONFIG_URL;
  if (!(options->dwFlags & known)) return Fail(ERROR_INVALID_PARAMETER);
  CrackedUrl target;
  if (DWORD error = CrackUrl(url, 0, &target)) return Fail(error);
  if (options->dwFlags & WINHTTP_AUTOPROXY_CONFIG_URL) {
    if (!options->lpszAutoConfigUrl) return Fail(ERROR_INVALID_PARAMETER);
    CrackedUrl script;
    if (DWORD error = CrackUrl(options->lpszAutoConfigUrl, 0, &script)) return Fail(error);
    // FIXME: running the auto-configuration script needs a script engine.
    return Fail(ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT);
  }
  return Fail(ERROR_WINHTTP_AUTODETECTION_FAILED);
}

void SetWinHttpTimeoutsForTesting(std::optional<WinHttpTimeouts> timeouts) {
  std::lock_guard<std::mutex> lock(g_testTimeoutsLock);
  g_testTimeouts = timeouts;
}

}  // namespace Kavrel::Platform
