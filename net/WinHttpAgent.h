// The HTTP agent over WinHTTP: one session for its lifetime and one current
// connection that follows the URLs it is given, with a GET into memory and a GET
// into a file. Subclasses watch it through the virtual hooks.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "net/WinHttpHandles.h"
#include "platform/kernel/WinTypes.h"

namespace Kavrel::Network {

using Platform::HRESULT;
using Platform::WString;
using Platform::WStringView;

// Download statuses reported to a DownloadCallback.
constexpr int DOWNLOAD_FAILED = 0;      // value: the failing result
constexpr int DOWNLOAD_HTTP_ERROR = 1;  // value: the HTTP status (or the transfer's error code)
constexpr int DOWNLOAD_PROGRESS = 2;    // value: bytes received so far
constexpr int DOWNLOAD_FINISHED = 3;    // value: bytes received in all

// (context, status, value, announced length or 0) -> true to go on.
using DownloadCallback = bool (*)(void* context, int status, std::int64_t value, std::int64_t total);

class CWinHttpAgent {
 public:
  // Opens the session and applies the current user's proxy settings. Throws (the
  // integer 1) when WinHTTP cannot open a session: the program cannot run without.
  explicit CWinHttpAgent(const WCHAR* agentName);
  virtual ~CWinHttpAgent();
  CWinHttpAgent(const CWinHttpAgent&) = delete;
  CWinHttpAgent& operator=(const CWinHttpAgent&) = delete;

  // A named proxy for the session; user name and password only when given.
  void SetProxy(const WCHAR* proxyList, const WCHAR* bypassList, const WCHAR* userName, const WCHAR* password);

  // The object name to request for url. An absolute url (http:// or https://, any
  // case) makes sure the connection goes to its host and port and sets
  // m_dwRequestFlags; a relative one is appended to the last absolute URL's path.
  WString AnalyzeUrl(WStringView url);

  // The auto-configuration script's proxy for one request, when the user has a script.
  void SetRequestProxyInfo(CWinHttpRequest& request, WStringView url);
  // A header as a number; 0 when it is missing.
  DWORD QueryNumberHeader(CWinHttpRequest& request, DWORD infoLevel);
  // The whole body, in the chunks WinHTTP has available. `complete` (when given) is
  // false when the body broke off (a failed query or read) rather than ended.
  std::string ReadResponseBody(CWinHttpRequest& request, bool* complete = nullptr);
  // Writes the body to the file (a Windows path); E_FAIL when it is shorter or longer
  // than announced or broke off.
  HRESULT GetContentToFile(CWinHttpRequest& request, WStringView filePath, DownloadCallback callback, void* context);

  // GET url (with "?" and the query text, ANSI code page, when it is not empty) into
  // body. A status of 400 or more leaves body untouched and returns 0.
  HRESULT httpGet(WStringView url, std::string_view queryText, std::string& body);
  // GET url into body for a caller that needs the document itself: a status of 400 or
  // more fails, and so does a body of more than maxBytes (announced, or counted while
  // reading, which then stops). E_FAIL leaves body untouched.
  HRESULT httpGetDocument(WStringView url, std::size_t maxBytes, std::string& body);
  // GET url into a file; a status of 400 or more creates no file and gives E_FAIL.
  HRESULT httpGetFile(WStringView url, WStringView filePath, DownloadCallback callback, void* context);

 protected:
  virtual void OnSessionOpened(CWinHttpSession& session);
  virtual void OnConnected(CWinHttpConnect& connection);
  virtual void OnRequestOpened(CWinHttpRequest& request);
  // Whether to go on with the response once its status is known.
  virtual bool OnReceiveResponse(CWinHttpRequest& request, DWORD status);

  DWORD m_dwRequestFlags = 0;
  WString m_strAutoConfigUrl;
  CWinHttpSession m_session;
  CWinHttpConnect m_connection;
  WString m_strHost;
  WString m_strBasePath;
  INTERNET_PORT m_nPort = 0;

 private:
  // httpGet and httpGetDocument: an error status is a failure only with
  // errorStatusFails; maxBytes 0 sets no limit.
  HRESULT Get(WStringView url, std::string_view queryText, bool errorStatusFails, std::size_t maxBytes,
              std::string& body);
  // The agent's connection step: reuse the connection for the same host and port.
  bool Connect(const WString& host, INTERNET_PORT port);
  // Requests through one agent never overlap.
  std::recursive_mutex m_requestLock;
};

}  // namespace Kavrel::Network
