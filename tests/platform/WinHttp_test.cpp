// The WinHTTP layer against the local assistant server on loopback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/Text.h"
#include "platform/registry/Registry.h"
#include "platform/winhttp/ProxySettings.h"
#include "platform/winhttp/TlsTrust.h"
#include "platform/winhttp/WinHttp.h"
#include "support/AssistantServer.h"
#include "support/TempMachine.h"
#include "tests/support/ProxyRecorder.h"

namespace Kavrel::Platform {
namespace {

// The generated body of /gen/N: byte i is (i * 31) mod 251.
std::string Generated(std::size_t n) {
  // With a period of 251, which divides no power of two, a chunk placed at a wrong buffer-sized
  // offset would not match.
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31) % 251);
  return s;
}

// Closes the connection before the session, in reverse order of opening, even when a test ends
// early. A test that closes one itself must reset the member to null.
struct Handles {
  HINTERNET session = nullptr;
  HINTERNET connect = nullptr;
  ~Handles() {
    if (connect) WinHttpCloseHandle(connect);
    if (session) WinHttpCloseHandle(session);
  }
};

// One request's outcome: where it failed (if it did) and what it got.
struct Outcome {
  std::string failedAt;  // "", "open", "send", "receive", "read"
  DWORD error = 0;
  DWORD status = 0;
  std::string body;
};

class WinHttpTest : public ::testing::Test {
 protected:
  // One server serves the whole suite and is started once; each test resets its counters in SetUp.
  static void SetUpTestSuite() {
    server_ = new Kavrel::Test::AssistantServer();
    ASSERT_TRUE(server_->Start({}));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->Running());
    // Each test starts trusting the server's CA. TearDown clears it, so the tests that turn trust
    // off begin from the same state.
    SetExtraTrustedAuthorities(server_->CaFile());
    server_->ResetStats();
  }
  void TearDown() override {
    SetExtraTrustedAuthorities({});
    // Clears the shortened timeouts that the failure test sets.
    SetWinHttpTimeoutsForTesting(std::nullopt);
  }

  // No proxy by default, so requests go straight to the loopback server.
  static HINTERNET Open(DWORD access = WINHTTP_ACCESS_TYPE_NO_PROXY, const WCHAR* proxy = nullptr,
                        const WCHAR* bypass = nullptr) {
    return WinHttpOpen(u"KavrelTest", access, proxy, bypass, 0);
  }

  // GET object on an open connection handle and read the whole body.
  static Outcome Get(HINTERNET connect, const std::string& object, bool secure = false) {
    Outcome o;
    const WString name = Utf8ToUtf16(object);
    HINTERNET request = WinHttpOpenRequest(connect, nullptr, name.c_str(), nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
    // A failed open returns before any request handle exists to close.
    if (!request) return {"open", GetLastError(), 0, {}};
    // Records the failing step and the last error, then closes the request so that a failed
    // request is not left open.
    auto fail = [&](const char* where) {
      o.failedAt = where;
      o.error = GetLastError();
      WinHttpCloseHandle(request);
      return o;
    };
    if (!WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0)) return fail("send");
    if (!WinHttpReceiveResponse(request, nullptr)) return fail("receive");
    DWORD size = sizeof(o.status);
    // The result is not checked; a failed query leaves status 0, which the callers' status
    // comparisons would catch.
    WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &o.status, &size,
                        nullptr);
    // Reads until QueryDataAvailable reports 0 bytes. Only the bytes actually read are appended,
    // since read may be less than available.
    for (;;) {
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(request, &available)) return fail("read");
      if (available == 0) break;
      std::string chunk(available, '\0');
      DWORD read = 0;
      if (!WinHttpReadData(request, chunk.data(), available, &read)) return fail("read");
      o.body.append(chunk.data(), read);
    }
    WinHttpCloseHandle(request);
    return o;
  }

  // Numeric loopback address; tests that need a second name for the same server use "localhost".
  static WString Host() { return u"127.0.0.1"; }
  static INTERNET_PORT HttpPort() { return static_cast<INTERNET_PORT>(server_->HttpPort()); }
  static INTERNET_PORT HttpsPort() { return static_cast<INTERNET_PORT>(server_->HttpsPort()); }

  static Kavrel::Test::AssistantServer* server_;
};

Kavrel::Test::AssistantServer* WinHttpTest::server_ = nullptr;

TEST_F(WinHttpTest, BodiesArriveWholeWhateverTheFraming) {
  struct Case {
    const char* object;
    std::size_t size;
  } const cases[] = {
      {"/gen/0", 0},
      {"/gen/1000", 1000},
      {"/gen/3000000", 3000000},  // more than the layer buffers at once
      {"/gen/70000?chunked=1", 70000},
      {"/gen/70000?announce=none", 70000},
  };
  Handles h;
  h.session = Open();
  // The same cases run over plain HTTP and over TLS, each with its own connection handle.
  for (const bool secure : {false, true}) {
    h.connect = WinHttpConnect(h.session, Host().c_str(), secure ? HttpsPort() : HttpPort(), 0);
    ASSERT_NE(h.connect, nullptr);
    // The rows cover an empty body, a body larger than one buffer, chunked framing and a body sent
    // without an announced length.
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.object) + (secure ? " over https" : " over http"));
      const Outcome o = Get(h.connect, c.object, secure);
      ASSERT_EQ(o.failedAt, "") << o.error;
      EXPECT_EQ(o.status, 200u);
      // EXPECT_TRUE on the comparison keeps a 3 MB mismatch from being printed; only the size
      // received is reported.
      EXPECT_TRUE(o.body == Generated(c.size)) << "got " << o.body.size() << " bytes";
    }
    WinHttpCloseHandle(h.connect);
    // Reset so that Handles does not close this handle a second time.
    h.connect = nullptr;
  }
}

TEST_F(WinHttpTest, ConnectionHandleReusesItsConnectionAndAnotherOpensItsOwn) {
  Handles h;
  h.session = Open();
  h.connect = WinHttpConnect(h.session, Host().c_str(), HttpPort(), 0);
  // Three requests on one connection handle must share a single server connection.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Get(h.connect, "/gen/10").failedAt, "");
  auto stats = server_->Stats();
  EXPECT_EQ(stats.connections, 1);
  EXPECT_EQ(stats.requests, 3);

  // Another host name for the same server, and another port: new connections.
  HINTERNET byName = WinHttpConnect(h.session, u"localhost", HttpPort(), 0);
  ASSERT_EQ(Get(byName, "/gen/10").failedAt, "");
  HINTERNET tls = WinHttpConnect(h.session, Host().c_str(), HttpsPort(), 0);
  ASSERT_EQ(Get(tls, "/gen/10", true).failedAt, "");
  ASSERT_EQ(Get(tls, "/gen/10", true).failedAt, "");
  stats = server_->Stats();
  // Three connections in all: the first one, the one for localhost, and one TLS connection shared
  // by its two requests.
  EXPECT_EQ(stats.connections, 3);
  EXPECT_EQ(stats.httpsConnections, 1);
  WinHttpCloseHandle(byName);
  WinHttpCloseHandle(tls);

  // A body left unread cannot share its connection: the next request opens one.
  server_->ResetStats();
  // The 5,000,000-byte body is never read before the request is closed, so that connection cannot
  // carry another request. The next Get must open a new one, counted alone after the reset.
  HINTERNET request = WinHttpOpenRequest(h.connect, nullptr, u"/gen/5000000", nullptr, nullptr, nullptr, 0);
  ASSERT_TRUE(WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0));
  ASSERT_TRUE(WinHttpReceiveResponse(request, nullptr));
  WinHttpCloseHandle(request);
  EXPECT_EQ(Get(h.connect, "/gen/10").body, Generated(10));
  EXPECT_EQ(server_->Stats().connections, 1);
}

TEST_F(WinHttpTest, QueriesHeadersAsTextAndAsNumbers) {
  Handles h;
  h.session = Open();
  h.connect = WinHttpConnect(h.session, Host().c_str(), HttpPort(), 0);
  HINTERNET request = WinHttpOpenRequest(h.connect, u"GET", u"/gen/1234?status=203", nullptr, nullptr, nullptr, 0);
  ASSERT_NE(request, nullptr);
  DWORD number = 0, size = sizeof(number);
  // Before sending there is no response, so header queries fail with the handle state error.
  EXPECT_FALSE(WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &number,
                                   &size, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  ASSERT_TRUE(WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0));
  ASSERT_TRUE(WinHttpReceiveResponse(request, nullptr));

  EXPECT_TRUE(WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &number,
                                  &size, nullptr));
  EXPECT_EQ(number, 203u);
  // A numeric query writes one DWORD and sets size to 4.
  EXPECT_EQ(size, 4u);
  EXPECT_TRUE(WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER, nullptr,
                                  &number, &size, nullptr));
  EXPECT_EQ(number, 1234u);

  // Text: a short buffer reports the bytes needed, terminator included.
  DWORD bytes = 2;
  WCHAR small[1];
  EXPECT_FALSE(WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, nullptr, small, &bytes, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // "1234" is 4 characters plus a terminator, which is 5 WCHARs or 10 bytes. On success the
  // returned size, 8, leaves the terminator out.
  EXPECT_EQ(bytes, 10u);
  WCHAR text[64];
  bytes = sizeof(text);
  ASSERT_TRUE(WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, nullptr, text, &bytes, nullptr));
  EXPECT_EQ(Utf16ToUtf8(text), "1234");
  EXPECT_EQ(bytes, 8u);
  bytes = sizeof(text);
  // Custom header names match regardless of case.
  ASSERT_TRUE(WinHttpQueryHeaders(request, WINHTTP_QUERY_CUSTOM, u"content-LENGTH", text, &bytes, nullptr));
  EXPECT_EQ(Utf16ToUtf8(text), "1234");

  std::vector<WCHAR> raw(4096);
  bytes = static_cast<DWORD>(raw.size() * sizeof(WCHAR));
  ASSERT_TRUE(WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, raw.data(), &bytes, nullptr));
  const std::string rawText = Utf16ToUtf8(raw.data());
  EXPECT_EQ(rawText.rfind("HTTP/1.1 203", 0), 0u) << rawText;
  // Raw headers start with the status line and end with the empty line's CRLF pair.
  EXPECT_EQ(rawText.substr(rawText.size() - 4), "\r\n\r\n");

  bytes = sizeof(text);
  EXPECT_FALSE(WinHttpQueryHeaders(request, WINHTTP_QUERY_CUSTOM, u"X-Not-There", text, &bytes, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_WINHTTP_HEADER_NOT_FOUND);
  bytes = sizeof(text);
  // This fails whether the header is absent or not numeric; only the failure is checked.
  EXPECT_FALSE(WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_TYPE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &number,
                                   &bytes, nullptr));
  WinHttpCloseHandle(request);
}

TEST_F(WinHttpTest, FailuresEndInWinHttpErrorsAtTheStepWindowsReportsThem) {
  // Shortened timeouts, so that the stalled response below ends in ERROR_WINHTTP_TIMEOUT within
  // the test.
  SetWinHttpTimeoutsForTesting(WinHttpTimeouts{0, 3000, 3000, 1000});
  const INTERNET_PORT closedPort = 1;  // nobody listens there
  struct Case {
    const char* host;
    INTERNET_PORT port;
    std::string object;
    bool secure;
    bool trusted;
    const char* failedAt;
    DWORD error;
  } const cases[] = {
      {"127.0.0.1", closedPort, "/gen/1", false, true, "send", ERROR_WINHTTP_CANNOT_CONNECT},
      {"no-such-host.invalid", 80, "/gen/1", false, true, "send", ERROR_WINHTTP_NAME_NOT_RESOLVED},
      {"127.0.0.1", HttpsPort(), "/gen/1", true, false, "send", ERROR_WINHTTP_SECURE_FAILURE},
      {"127.0.0.1", HttpPort(), "/gen/1?stall=4000", false, true, "receive", ERROR_WINHTTP_TIMEOUT},
      {"127.0.0.1", HttpPort(), "/gen/100000?drop=5000", false, true, "read", ERROR_WINHTTP_CONNECTION_ERROR},
      {"127.0.0.1", HttpPort(), "/gen/100?announce=500", false, true, "read", ERROR_WINHTTP_CONNECTION_ERROR},
  };
  Handles h;
  h.session = Open();
  // The rows show where each failure surfaces. A closed port, an unknown name and an untrusted
  // certificate fail at send. A stalled response fails at receive. A connection broken during the
  // body, or a body shorter than its announced length, fails at read.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.object);
    // Trust is set per row. The TLS row runs with an empty path, so the server's certificate is
    // not trusted.
    SetExtraTrustedAuthorities(c.trusted ? server_->CaFile() : std::filesystem::path());
    const WString host = Utf8ToUtf16(c.host);
    HINTERNET connect = WinHttpConnect(h.session, host.c_str(), c.port, 0);
    ASSERT_NE(connect, nullptr);
    const Outcome o = Get(connect, c.object, c.secure);
    EXPECT_EQ(o.failedAt, c.failedAt);
    EXPECT_EQ(o.error, c.error);
    WinHttpCloseHandle(connect);
  }
}

TEST_F(WinHttpTest, TheDeploymentsAuthorityIsWhatMakesTheServerTrusted) {
  Handles h;
  h.session = Open();
  h.connect = WinHttpConnect(h.session, u"localhost", HttpsPort(), 0);
  SetExtraTrustedAuthorities({});
  // The same connection handle is used before and after trust is restored; the second request
  // succeeds, so the failed handshake is not remembered for the handle.
  Outcome o = Get(h.connect, "/gen/10", true);
  EXPECT_EQ(o.failedAt, "send");
  EXPECT_EQ(o.error, ERROR_WINHTTP_SECURE_FAILURE);
  SetExtraTrustedAuthorities(server_->CaFile());
  o = Get(h.connect, "/gen/10", true);
  EXPECT_EQ(o.failedAt, "");
  EXPECT_EQ(o.body, Generated(10));
}

TEST_F(WinHttpTest, RequestsGoThroughTheNamedProxyUnlessBypassed) {
  Kavrel::Test::ProxyRecorder proxy;
  const WString proxyName = u"127.0.0.1:" + Utf8ToUtf16(std::to_string(proxy.Port()));
  Handles h;
  // <local> bypasses host names without a dot; every other host goes through the named proxy.
  h.session = Open(WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxyName.c_str(), u"<local>");
  // bank.example is only named in the request; the proxy answers, so it never has to resolve.
  h.connect = WinHttpConnect(h.session, u"bank.example", 8080, 0);
  Outcome o = Get(h.connect, "/dir/file.xml?a=1");
  EXPECT_EQ(o.failedAt, "");
  EXPECT_EQ(o.body, Kavrel::Test::ProxyRecorder::kBody);
  ASSERT_EQ(proxy.RequestLines().size(), 1u);
  // Through a proxy the request line carries the absolute URL, including the non-default port.
  EXPECT_EQ(proxy.RequestLines()[0], "GET http://bank.example:8080/dir/file.xml?a=1 HTTP/1.1");

  // "localhost" has no dot: <local> sends it straight to the server.
  HINTERNET direct = WinHttpConnect(h.session, u"localhost", HttpPort(), 0);
  o = Get(direct, "/gen/10");
  EXPECT_EQ(o.body, Generated(10));
  // The count is unchanged, because the bypassed request did not touch the proxy.
  EXPECT_EQ(proxy.RequestLines().size(), 1u);
  WinHttpCloseHandle(direct);

  // A request's own proxy setting wins over the session's.
  direct = WinHttpConnect(h.session, u"localhost", HttpPort(), 0);
  HINTERNET request = WinHttpOpenRequest(direct, nullptr, u"/gen/10", nullptr, nullptr, nullptr, 0);
  WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, const_cast<WCHAR*>(proxyName.c_str()), nullptr};
  // The request-level proxy overrides the session's bypass for localhost, so the proxy's count
  // rises to 2.
  ASSERT_TRUE(WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof(info)));
  ASSERT_TRUE(WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0));
  ASSERT_TRUE(WinHttpReceiveResponse(request, nullptr));
  EXPECT_EQ(proxy.RequestLines().size(), 2u);
  WinHttpCloseHandle(request);
  WinHttpCloseHandle(direct);
}

TEST_F(WinHttpTest, DefaultProxyIsTheComputersWinHttpSetting) {
  // The registry value written below goes into this temporary machine.
  Kavrel::Test::TempMachine machine;
  Kavrel::Test::ProxyRecorder proxy;
  Handles h;
  h.session = Open(WINHTTP_ACCESS_TYPE_DEFAULT_PROXY);
  h.connect = WinHttpConnect(h.session, u"bank.example", 80, 0);
  // Nothing configured: direct, and the name does not resolve.
  EXPECT_EQ(Get(h.connect, "/x").error, ERROR_WINHTTP_NAME_NOT_RESOLVED);

  ConnectionSettings s;
  s.version = CONNECTION_SETTINGS_VERSION_WINHTTP;
  // Both flags together with a proxy server name make requests go through that server.
  s.flags = PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY;
  s.proxyServer = u"127.0.0.1:" + Utf8ToUtf16(std::to_string(proxy.Port()));
  const std::vector<BYTE> blob = BuildConnectionSettings(s);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections",
                            0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, u"WinHttpSettings", 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // The session was opened before the value was written, yet this request uses the proxy, so the
  // setting is read when the request is made, not when the session opens.
  const Outcome o = Get(h.connect, "/x");
  EXPECT_EQ(o.body, Kavrel::Test::ProxyRecorder::kBody);
  ASSERT_EQ(proxy.RequestLines().size(), 1u);
  // The default port 80 is left out of the absolute URL.
  EXPECT_EQ(proxy.RequestLines()[0], "GET http://bank.example/x HTTP/1.1");
}

TEST_F(WinHttpTest, SecureProtocolsAreTls12AndLaterWhateverTheSetNames) {
  Handles h;
  h.session = Open();
  struct Case {
    DWORD set;
    bool accepted;
    DWORD effective;
  } const cases[] = {
      {0xA20, true, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3},
      {WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3, true, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3},
      {WINHTTP_FLAG_SECURE_PROTOCOL_SSL3 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1, false, 0},
      {0x1, false, 0},
  };
  // The SSL3 and TLS1 set and the bare value 0x1 are rejected with ERROR_INVALID_PARAMETER.
  // Accepted sets are read back to check the effective value.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    EXPECT_EQ(WinHttpSetOption(h.session, WINHTTP_OPTION_SECURE_PROTOCOLS, &c.set, sizeof(c.set)) != 0, c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
      continue;
    }
    DWORD effective = 0, size = sizeof(effective);
    ASSERT_TRUE(WinHttpQueryOption(h.session, WINHTTP_OPTION_SECURE_PROTOCOLS, &effective, &size));
    EXPECT_EQ(effective, c.effective);
  }
  // The server offers TLS 1.2 and 1.3: both sets still connect.
  h.connect = WinHttpConnect(h.session, Host().c_str(), HttpsPort(), 0);
  EXPECT_EQ(Get(h.connect, "/gen/10", true).body, Generated(10));
}

TEST_F(WinHttpTest, HandlesAreCheckedForKindAndState) {
  // An arbitrary pointer is refused as a handle.
  EXPECT_EQ(WinHttpConnect(reinterpret_cast<HINTERNET>(0x1234), u"h", 80, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  Handles h;
  h.session = Open();
  // A request needs a connection handle; a session handle is the wrong kind.
  EXPECT_EQ(WinHttpOpenRequest(h.session, nullptr, u"/", nullptr, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
  h.connect = WinHttpConnect(h.session, Host().c_str(), HttpPort(), 0);
  HINTERNET request = WinHttpOpenRequest(h.connect, nullptr, u"/gen/1", nullptr, nullptr, nullptr, 0);
  // Before WinHttpSendRequest, receiving and querying data both fail with the state error.
  EXPECT_FALSE(WinHttpReceiveResponse(request, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  DWORD available = 0;
  EXPECT_FALSE(WinHttpQueryDataAvailable(request, &available));
  EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  EXPECT_TRUE(WinHttpCloseHandle(request));
  // A handle that has been closed once is no longer valid.
  EXPECT_FALSE(WinHttpCloseHandle(request));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  DWORD type = 0, size = sizeof(type);
  // The connection handle stays valid after its request is closed and reports its own type.
  ASSERT_TRUE(WinHttpQueryOption(h.connect, WINHTTP_OPTION_HANDLE_TYPE, &type, &size));
  EXPECT_EQ(type, WINHTTP_HANDLE_TYPE_CONNECT);
}

}  // namespace
}  // namespace Kavrel::Platform
