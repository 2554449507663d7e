// WinHTTP over libcurl: sessions, connections and requests, and the exchange of a
// request (sending, the request body, the response and its body). Headers, options and
// proxy configuration have files of their own; WinHttpObjectsLinux.h tells how a
// request's transfer is run.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/kernel/Trace.h"
#include "platform/winhttp/CurlTrustLinux.h"
#include "platform/winhttp/WinHttpObjectsLinux.h"
#include "platform/winhttp/WinHttpUrl.h"

namespace Kavrel::Platform {

using namespace WinHttpInternal;

namespace {

// The timeout override is guarded by a mutex because the test setter and Send may run on different
// threads.
std::mutex g_testTimeoutsLock;
std::optional<WinHttpTimeouts> g_testTimeouts;

// Returns a copy taken under the lock, so the caller never holds the lock while using it.
std::optional<WinHttpTimeouts> TestTimeouts() {
  std::lock_guard<std::mutex> lock(g_testTimeoutsLock);
  return g_testTimeouts;
}

// Sends the request; ERROR_SUCCESS or the WinHTTP error WinHttpSendRequest fails with.
DWORD Send(RequestObject& r, const WCHAR* headers, DWORD headersLength, const void* optional, DWORD optionalLength,
           DWORD totalLength, DWORD_PTR context) {
  if (optionalLength && !optional) return ERROR_INVALID_PARAMETER;
  r.ResetResponse();
  if (headers && headersLength != 0) {
    const WString text =
        headersLength == static_cast<DWORD>(-1) ? WString(headers) : WString(headers, headersLength);
    // Extra headers passed to the send are appended with ADD, so they never replace existing ones.
    // A malformed header fails the send before any transfer starts.
    if (const DWORD error = AddHeaders(r, text, WINHTTP_ADDREQ_FLAG_ADD)) return error;
  }
  r.context = context;
  // A forced override replaces the request's timeouts. Setting receiveResponseTimeout to -1 makes
  // WinHttpReceiveResponse fall back to timeouts.receive.
  if (auto forced = TestTimeouts()) {
    r.timeouts = *forced;
    r.receiveResponseTimeout = -1;
  }
  // The upload size is the larger of the two lengths. With totalLength 100 and optionalLength 10,
  // the remaining 90 bytes must come through WinHttpWriteData before WinHttpReceiveResponse
  // accepts the handle.
  r.uploadTotal = std::max<std::uint64_t>(totalLength, optionalLength);
  if (optionalLength) r.upload.assign(static_cast<const char*>(optional), optionalLength);
  r.uploadGiven = optionalLength;

  if (const DWORD error = StartTransfer(r)) {
    r.EndTransfer();
    return error;
  }
  r.state = RequestState::Sent;
  // Connecting, TLS and a failed certificate check all fail the send, as in WinHTTP.
  Pump(r, [&] { return r.connected || r.headersDone; }, 0);
  // A failure after headers have arrived is left for WinHttpReceiveResponse to report. An earlier
  // failure ends the transfer and returns the state to Opened, which WinHttpWriteData and
  // WinHttpReceiveResponse both refuse.
  if (r.done && r.result != CURLE_OK && !r.headersDone) {
    const DWORD error = ErrorFromCurl(r.result, r.sawRedirect);
    r.EndTransfer();
    r.state = RequestState::Opened;
    return error;
  }
  return ERROR_SUCCESS;
}

// The path of a request target, without its query (which may carry secrets).
std::string PathOf(const std::string& target) { return target.substr(0, target.find('?')); }

}  // namespace

// --- Sessions, connections, requests -------------------------------------------------

HINTERNET WinHttpOpen(const WCHAR* agent, DWORD accessType, const WCHAR* proxy, const WCHAR* proxyBypass,
                      DWORD flags) {
  // Asynchronous sessions are not supported; only blocking use is implemented.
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
  // A named proxy needs a non-empty proxy list; the bypass list may be empty.
  if (accessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
    session->proxy.list = FromNullable(proxy);
    session->proxy.bypass = FromNullable(proxyBypass);
    if (session->proxy.list.empty()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  // curl is set up before the first handle is published.
  EnsureCurl();
  HINTERNET handle = AddInternetHandle(session);
  KAVREL_TRACE(http, "WinHttpOpen(\"%s\") -> %p", Utf16ToUtf8(session->agent).c_str(), handle);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

HINTERNET WinHttpConnect(HINTERNET sessionHandle, const WCHAR* serverName, INTERNET_PORT serverPort, DWORD) {
  auto session = Lookup<SessionObject>(sessionHandle, WINHTTP_HANDLE_TYPE_SESSION);
  if (!session) return nullptr;
  WString server = FromNullable(serverName);
  // Brackets are removed from an IPv6 literal, so "[::1]" becomes "::1".
  if (server.size() > 2 && server.front() == u'[' && server.back() == u']') server = server.substr(1, server.size() - 2);
  const std::string host = Utf16ToUtf8(server);
  if (host.empty() || host.find_first_of(" /?#@\\\t\r\n") != std::string::npos) {
    // An empty name gives ERROR_INVALID_PARAMETER; a name containing whitespace, '/', '?', '#',
    // '@' or '\' gives ERROR_WINHTTP_INVALID_URL.
    SetLastError(server.empty() ? ERROR_INVALID_PARAMETER : ERROR_WINHTTP_INVALID_URL);
    return nullptr;
  }
  auto connect = std::make_shared<ConnectObject>();
  connect->session = session;
  connect->host = host;
  connect->port = serverPort;
  // The session's current timeouts are copied when the connection is created; later session
  // changes do not reach this connection.
  connect->timeouts = session->timeouts;
  connect->receiveResponseTimeout = session->receiveResponseTimeout;
  HINTERNET handle = AddInternetHandle(connect);
  KAVREL_TRACE(http, "WinHttpConnect(%p, \"%s\", %u) -> %p", sessionHandle, host.c_str(), unsigned{serverPort}, handle);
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
  // A null or empty verb defaults to "GET". Whitespace in the verb is rejected because it would
  // corrupt the request line.
  request->verb = verb && *verb ? Utf16ToUtf8(verb) : "GET";
  if (request->verb.find_first_of(" \t\r\n") != std::string::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  request->target = EscapeObjectName(FromNullable(objectName), flags);
  request->secure = (flags & WINHTTP_FLAG_SECURE) != 0;
  // Only the exact string "HTTP/1.0" selects HTTP/1.0; any other version string, or none, leaves
  // it off.
  request->http10 = version && Utf16ToUtf8(version) == "HTTP/1.0";
  request->timeouts = connect->timeouts;
  request->receiveResponseTimeout = connect->receiveResponseTimeout;
  if (referrer && *referrer) request->headers.push_back({"Referer", Utf16ToUtf8(referrer)});
  if (acceptTypes) {
    std::string accept;
    // Accept types are read up to the terminating null pointer and joined with ", " into a single
    // Accept header.
    for (const WCHAR* const* t = acceptTypes; *t; ++t) {
      if (!accept.empty()) accept += ", ";
      accept += Utf16ToUtf8(*t);
    }
    if (!accept.empty()) request->headers.push_back({"Accept", accept});
  }
  HINTERNET handle = AddInternetHandle(request);
  // Only the path is traced, because the query is dropped by PathOf.
  KAVREL_TRACE(http, "WinHttpOpenRequest(%p, %s, \"%s\", secure=%d) -> %p", connectHandle, request->verb.c_str(),
               PathOf(request->target).c_str(), request->secure ? 1 : 0, handle);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL WinHttpSendRequest(HINTERNET requestHandle, const WCHAR* headers, DWORD headersLength, const void* optional,
                        DWORD optionalLength, DWORD totalLength, DWORD_PTR context) {
  auto r = Lookup<RequestObject>(requestHandle, WINHTTP_HANDLE_TYPE_REQUEST);
  if (!r) return FALSE_;
  const DWORD error = Send(*r, headers, headersLength, optional, optionalLength, totalLength, context);
  KAVREL_TRACE(http, "WinHttpSendRequest(%p) -> %u", requestHandle, error);
  return error ? Fail(error) : Succeed();
}

BOOL WinHttpWriteData(HINTERNET requestHandle, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten) {
  auto r = Lookup<RequestObject>(requestHandle, WINHTTP_HANDLE_TYPE_REQUEST);
  if (!r) return FALSE_;
  // Body writes are allowed only between a successful send and WinHttpReceiveResponse, while a
  // transfer is running.
  if (r->state != RequestState::Sent || !r->multi) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  if (bytesToWrite && !buffer) return Fail(ERROR_INVALID_PARAMETER);
  // Writing past the total length declared at send time is refused, and nothing is appended.
  if (r->uploadGiven + bytesToWrite > r->uploadTotal) return Fail(ERROR_INVALID_PARAMETER);
  r->upload.append(static_cast<const char*>(buffer), bytesToWrite);
  r->uploadGiven += bytesToWrite;
  // Curl paused the upload when it ran out of data, so it is resumed now that more bytes are
  // buffered.
  if (r->uploadPaused) {
    r->uploadPaused = false;
    curl_easy_pause(r->easy, CURLPAUSE_CONT);
  }
  // Waits, within the send timeout, until curl has taken all buffered bytes or paused again for
  // more.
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
    // A non-negative receiveResponseTimeout takes precedence over the general receive timeout.
    const int idle = r->receiveResponseTimeout >= 0 ? r->receiveResponseTimeout : r->timeouts.receive;
    if (!Pump(*r, [&] { return r->headersDone; }, idle)) {
      r->EndTransfer();
      return Fail(ERROR_WINHTTP_TIMEOUT);
    }
  }
  if (!r->headersDone) {
    // A transfer that ended cleanly without producing headers is reported as an invalid server
    // response.
    const DWORD error =
        r->result == CURLE_OK ? ERROR_WINHTTP_INVALID_SERVER_RESPONSE : ErrorFromCurl(r->result, r->sawRedirect);
    r->EndTransfer();
    return Fail(error);
  }
  r->state = RequestState::Received;
  return Succeed();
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
  // Reads start at bodyHead, so consumed bytes are skipped without being moved.
  const std::size_t n = std::min<std::size_t>(bytesToRead, r->Buffered());
  if (n) std::memcpy(buffer, r->body.data() + r->bodyHead, n);
  r->bodyHead += n;
  // A fully drained buffer is cleared. Otherwise the consumed prefix is erased only once it
  // exceeds kMaxBufferedBody, so small reads avoid shifting the remaining body each time.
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

BOOL WinHttpCloseHandle(HINTERNET handle) {
  std::shared_ptr<InternetObject> object = RemoveInternetHandle(handle);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  // Destruction happens here, outside the handle table's lock, when this was the object's last
  // reference.
  object.reset();  // outside the table's lock, when this was its last user
  return Succeed();
}

// The override, or its removal with nullopt, affects only sends made after this call.
void SetWinHttpTimeoutsForTesting(std::optional<WinHttpTimeouts> timeouts) {
  std::lock_guard<std::mutex> lock(g_testTimeoutsLock);
  g_testTimeouts = timeouts;
}

}  // namespace Kavrel::Platform
