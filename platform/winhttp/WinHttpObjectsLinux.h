// WinHTTP over libcurl, the parts its files share: the objects behind WinHTTP's
// handles, the handle table, and the transfer, header and option helpers the public
// calls are built from. Included by platform/winhttp's WinHTTP files only; nothing
// outside platform/ sees libcurl.
//
// Each request runs one libcurl transfer in a multi handle of its own, driven from the
// calling thread only while a WinHTTP call waits for something (connection, headers,
// body bytes), so the pull model of WinHTTP maps onto libcurl's push model with at
// most one bounded buffer of body bytes per request.
#pragma once

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/Text.h"
#include "platform/winhttp/WinHttp.h"

namespace Kavrel::Platform::WinHttpInternal {

using Clock = std::chrono::steady_clock;

// Body bytes held for the caller before libcurl is paused.
constexpr std::size_t kMaxBufferedBody = 1024 * 1024;
constexpr long kReceiveBufferSize = 128 * 1024;
constexpr DWORD kOfferedProtocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
constexpr DWORD kKnownProtocols = WINHTTP_FLAG_SECURE_PROTOCOL_SSL2 | WINHTTP_FLAG_SECURE_PROTOCOL_SSL3 |
                                  WINHTTP_FLAG_SECURE_PROTOCOL_TLS1 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1 |
                                  kOfferedProtocols;

// Sets the last error and returns FALSE.
BOOL Fail(DWORD error);
// Clears the last error and returns TRUE.
BOOL Succeed();

WString FromNullable(const WCHAR* s);
bool EqualsNoCaseAscii(std::string_view a, std::string_view b);
// Without leading and trailing blanks, CR and LF.
std::string Trim(std::string_view s);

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
  ConnectionPool();
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  CURLSH* Share() const { return share_; }
  // Schannel's cache generation when the pool was made: its TLS sessions are void once
  // the cache has been emptied since.
  unsigned SslGeneration() const { return sslGeneration_; }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void Unlock(CURL*, curl_lock_data data, void* self);
  static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* share_;
  unsigned sslGeneration_;
  std::array<std::recursive_mutex, kLocks> locks_;
};

struct ConnectObject : InternetObject {
  ConnectObject() : InternetObject(WINHTTP_HANDLE_TYPE_CONNECT) {}
  std::shared_ptr<SessionObject> session;
  std::string host;  // UTF-8, without brackets
  INTERNET_PORT port = 0;
  std::shared_ptr<ConnectionPool> pool = std::make_shared<ConnectionPool>();
  std::mutex poolLock;  // the pool is replaced after Schannel's cache was emptied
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
  // Redirect policy DISALLOW_HTTPS_TO_HTTP: no hop after an https one may leave https.
  bool refuseDowngrade = false;
  bool lastHopSecure = false;  // the scheme of the request that went out last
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

  // Lets go of libcurl's handles; the connection goes back to the pool.
  void EndTransfer();
  // Forgets the last transfer and its response, for sending the request again.
  void ResetResponse();
};

// --- Handle table ---------------------------------------------------------------------

HINTERNET AddInternetHandle(std::shared_ptr<InternetObject> object);
// The handle's object; null with ERROR_INVALID_HANDLE for an unknown or closed one.
std::shared_ptr<InternetObject> LookupAny(HINTERNET handle);
// Takes the handle out of the table and returns its object (null when unknown).
std::shared_ptr<InternetObject> RemoveInternetHandle(HINTERNET handle);

// The handle's object when it is of the given type; else null with the last error set.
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

// --- Transfers (WinHttpTransferLinux.cpp) ------------------------------------------------

DWORD ErrorFromCurl(CURLcode code, bool afterRedirect);

// Builds the request's libcurl transfer and adds it to its multi handle; ERROR_SUCCESS
// or the WinHTTP error.
DWORD StartTransfer(RequestObject& r);

// Runs the transfer until `ready` holds or the transfer ends. A positive idleMs bounds
// each stretch without a byte exchanged; false when it ran out.
bool Pump(RequestObject& r, const std::function<bool()>& ready, int idleMs);

// Waits for body bytes or the end of the body. ERROR_SUCCESS when bytes are buffered
// or the body ended cleanly.
DWORD WaitForBody(RequestObject& r);

// The host as a URL names it (an IPv6 address in brackets).
std::string HostForUrl(const std::string& host);

// --- Headers (WinHttpHeadersLinux.cpp) -------------------------------------------------

// Adds a caller's header text ("Name: value" lines) to the request's headers as the
// WINHTTP_ADDREQ_* modifiers say; ERROR_SUCCESS or the WinHTTP error.
DWORD AddHeaders(RequestObject& r, const WString& text, DWORD modifiers);

}  // namespace Kavrel::Platform::WinHttpInternal
