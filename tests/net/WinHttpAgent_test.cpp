/*
 * Exercises CWinHttpAgent against the shared local server, a proxy recorder and the user's
 * registry proxy settings: splitting URLs into object names and flags, reusing connections per
 * host, requests from several threads, httpGet and httpGetFile results, redirects, cancellation,
 * failures and certificate trust from the deployment. ObservedAgent exposes the agent's request
 * flags and auto-config URL, and counts its connect, open and response hooks; the response hook's
 * return value can stop a response. Recorder keeps every download callback as a Record and can
 * cancel after a set number of progress records. AgentTest resets any WinHTTP timeouts a test
 * sets.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "common/Deployment.h"
#include "net/WinHttpAgent.h"
#include "platform/registry/Registry.h"
#include "platform/winhttp/ProxySettings.h"
#include "platform/winhttp/TlsTrust.h"
#include "platform/winhttp/WinHttp.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/ProxyRecorder.h"

namespace Kavrel::Network {
namespace {
namespace P = Platform;
using NetTest::Generated;

// The agent with its state and hooks in view.
class ObservedAgent : public CWinHttpAgent {
 public:
  ObservedAgent() : CWinHttpAgent(u"Mozilla/5.0") {}
  DWORD RequestFlags() const { return m_dwRequestFlags; }
  const WString& AutoConfigUrl() const { return m_strAutoConfigUrl; }
  int connections = 0;
  int requests = 0;
  std::vector<DWORD> statuses;
  // OnReceiveResponse returns this value. When it is false the agent drops the response, and
  // httpGet still reports 0 with its output untouched.
  bool goOn = true;

 protected:
  void OnConnected(CWinHttpConnect&) override { ++connections; }
  void OnRequestOpened(CWinHttpRequest&) override { ++requests; }
  // Records every status the hook sees, error statuses included.
  bool OnReceiveResponse(CWinHttpRequest&, DWORD status) override {
    statuses.push_back(status);
    return goOn;
  }
};

// One download callback. The value is the byte count on progress or finish, the HTTP status on an
// HTTP error, or the HRESULT on failure. The total is the announced length, or 0 when no length is
// known.
struct Record {
  int status;
  std::int64_t value;
  std::int64_t total;
};

struct Recorder {
  std::vector<Record> records;
  int cancelAfter = -1;  // progress records to accept before cancelling
  // Returns false, which cancels, once a progress record pushes the count above cancelAfter. With
  // cancelAfter 0, the first progress record already gives 1 > 0. Non-progress records never
  // cancel.
  static bool Callback(void* self, int status, std::int64_t value, std::int64_t total) {
    auto* r = static_cast<Recorder*>(self);
    r->records.push_back({status, value, total});
    return !(status == DOWNLOAD_PROGRESS && r->cancelAfter >= 0 &&
             static_cast<int>(r->records.size()) > r->cancelAfter);
  }
};

TEST(AnalyzeUrl, ObjectNamesFollowTheUrlsInOrder) {
  Kavrel::Test::TempMachine machine;
  ObservedAgent agent;
  struct Step {
    const char16_t* url;
    const char16_t* object;
    DWORD flags;
  } const steps[] = {
      {u"https://bank.example/dir/file.xml", u"/dir/file.xml", P::WINHTTP_FLAG_SECURE},
      {u"https://bank.example/dir/file.xml?a=1&b=2", u"dir/file.xml?a=1&b=2", P::WINHTTP_FLAG_SECURE},
      {u"list.xml", u"/dir/file.xmllist.xml", P::WINHTTP_FLAG_SECURE},  // relative: plain concatenation
      {u"http://bank.example/dir/", u"/dir/", 0},
      {u"list.xml", u"/dir/list.xml", 0},
      {u"HTTPS://BANK.EXAMPLE/Up/Case.xml", u"/Up/Case.xml", P::WINHTTP_FLAG_SECURE},
      {u"HTTPS://bank.example/q.aspx?x=1", u"q.aspx?x=1", P::WINHTTP_FLAG_SECURE},
      {u"https://bank.example/go?to=http://other/x", u"go?to=http://other/x", P::WINHTTP_FLAG_SECURE},
      {u"http://bank.example?only=query", u"", 0},
      // No connection for the host: the flags stay, the old base path is gone.
      {u"https://bank.example/dir/", u"/dir/", P::WINHTTP_FLAG_SECURE},
      {u"http://bad host/y", u"/y", P::WINHTTP_FLAG_SECURE},
      {u"list.xml", u"list.xml", P::WINHTTP_FLAG_SECURE},
  };
  // The steps share one agent and run in order. A relative URL is appended to the previous object
  // name, and a host that gets no connection keeps the previous flags.
  for (const Step& s : steps) {
    SCOPED_TRACE(P::Utf16ToUtf8(s.url));
    // With a query, the object name loses its leading slash, as the expected names show. Names are
    // compared as UTF-8 so that failures print readable text.
    EXPECT_EQ(P::Utf16ToUtf8(agent.AnalyzeUrl(s.url)), P::Utf16ToUtf8(s.object));
    EXPECT_EQ(agent.RequestFlags(), s.flags);
  }
}

class AgentTest : public NetTest::ServerTest {
 protected:
  // Restores the default WinHTTP timeouts after any test that set its own.
  void TearDown() override { P::SetWinHttpTimeoutsForTesting(std::nullopt); }
};

TEST_F(AgentTest, ConsecutiveRequestsShareTheConnectionUntilTheHostChanges) {
  ObservedAgent agent;
  std::string body;
  ASSERT_EQ(agent.httpGet(W(Http("gen/10")), "", body), 0);
  EXPECT_EQ(body, Generated(10));
  ASSERT_EQ(agent.httpGet(W(Http("gen/20")), "", body), 0);
  EXPECT_EQ(body, Generated(20));
  EXPECT_EQ(agent.connections, 1);
  // SetUp reset the server's counters, so these counts cover this test only.
  EXPECT_EQ(server_->Stats().connections, 1);

  // The same server by another name is another host: a new connection.
  const std::string byName = "http://localhost:" + std::to_string(server_->HttpPort()) + "/gen/30";
  ASSERT_EQ(agent.httpGet(W(byName), "", body), 0);
  EXPECT_EQ(body, Generated(30));
  EXPECT_EQ(agent.connections, 2);
  EXPECT_EQ(server_->Stats().connections, 2);
  // Three requests over two connections: one request per httpGet.
  EXPECT_EQ(agent.requests, 3);
}

TEST_F(AgentTest, RequestsFromSeveralThreadsDoNotOverlap) {
  ObservedAgent agent;
  const std::string byName = "http://localhost:" + std::to_string(server_->HttpPort()) + "/gen/";
  std::vector<std::thread> threads;
  // Atomic because all four threads may count failures at the same time.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Alternating hosts make every request move the shared connection.
        const std::size_t size = 1000 + t * 100 + i;
        const std::string url = ((t + i) % 2 ? Http("gen/") : byName) + std::to_string(size);
        std::string body;
        if (agent.httpGet(W(url), "", body) != 0 || body != Generated(size)) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  // 4 threads times 10 requests each.
  EXPECT_EQ(agent.requests, 40);
}

TEST_F(AgentTest, HttpGetAppendsTheQueryTextAndLeavesTheBodyAloneOnAnErrorStatus) {
  ObservedAgent agent;
  std::string body = "untouched";
  // The query text reaches the server: it turns the answer into a 404.
  EXPECT_EQ(agent.httpGet(W(Http("gen/10")), "status=404", body), 0);
  // An error status still returns 0, and the body is left as it was.
  EXPECT_EQ(body, "untouched");
  EXPECT_EQ(agent.statuses.back(), 404u);

  // Any status below 400 is a success with its body; a hook may stop it.
  EXPECT_EQ(agent.httpGet(W(Http("gen/7")), "status=203", body), 0);
  EXPECT_EQ(body, Generated(7));
  agent.goOn = false;
  body = "untouched";
  EXPECT_EQ(agent.httpGet(W(Http("gen/7")), "", body), 0);
  EXPECT_EQ(body, "untouched");
}

// A body that breaks off is a failed transfer, not a shorter document: the output
// stays as it was, so that the second transport can fill it.
TEST_F(AgentTest, HttpGetOfABodyThatBreaksOffFails) {
  ObservedAgent agent;
  // The same break-off is tried once with a declared length and once with chunked encoding, where
  // there is no length to compare.
  for (const char* path : {"gen/300000?drop=100000", "gen/300000?drop=100000&chunked=1"}) {
    SCOPED_TRACE(path);
    std::string body = "untouched";
    EXPECT_EQ(agent.httpGet(W(Http(path)), "", body), P::E_FAIL);
    EXPECT_EQ(body, "untouched");
  }
  std::string body;
  EXPECT_EQ(agent.httpGet(W(Http("gen/10")), "", body), 0) << "the agent goes on working";
  EXPECT_EQ(body, Generated(10));
}

TEST_F(AgentTest, HttpGetFileResultsFilesAndCallbacks) {
  struct Case {
    const char* path;
    HRESULT result;
    bool fileWritten;
    std::size_t fileSize;  // bytes on disk
    // The total reported by the last callback: the declared length, or 0 when there is no length
    // or the body is chunked.
    std::int64_t announced;
  } const cases[] = {
      {"gen/5000", 0, true, 5000, 5000},
      {"gen/5000?announce=none", 0, true, 5000, 0},
      {"gen/5000?chunked=1", 0, true, 5000, 0},
      {"gen/5000?status=203", 0, true, 5000, 5000},
      {"gen/5000?announce=8000", P::E_FAIL, true, 5000, 8000},             // shorter than announced
      {"gen/300000?drop=100000", P::E_FAIL, true, 100000, 300000},       // connection lost
      {"gen/300000?drop=100000&chunked=1", P::E_FAIL, true, 100000, 0},  // lost, no length to compare
      {"gen/5000?status=404", P::E_FAIL, false, 0, 0},
  };
  ObservedAgent agent;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const WString file = DownloadPath("agent.bin");
    // Removes the file left by the previous case, so Exists reflects this case only.
    std::filesystem::remove(P::ToHostPath(file));
    Recorder recorder;
    EXPECT_EQ(agent.httpGetFile(W(Http(c.path)), file, &Recorder::Callback, &recorder), c.result);
    // A failed transfer that received a body keeps the partial file; only the 404 case writes
    // none.
    ASSERT_EQ(Exists(file), c.fileWritten);
    ASSERT_FALSE(recorder.records.empty());
    const Record& last = recorder.records.back();
    if (!c.fileWritten) {
      // An error status yields a single HTTP_ERROR callback that carries the status, with no
      // progress records.
      ASSERT_EQ(recorder.records.size(), 1u);
      EXPECT_EQ(last.status, DOWNLOAD_HTTP_ERROR);
      EXPECT_EQ(last.value, 404);
      continue;
    }
    const std::string content = Content(file);
    EXPECT_EQ(content.size(), c.fileSize);
    // The file holds a prefix of the generated body, for example the first 100000 of 300000 bytes
    // when the connection drops.
    EXPECT_TRUE(content == Generated(c.fileSize).substr(0, content.size()));
    EXPECT_EQ(last.total, c.announced);
    if (c.result == 0) {
      EXPECT_EQ(last.status, DOWNLOAD_FINISHED);
      EXPECT_EQ(last.value, static_cast<std::int64_t>(c.fileSize));
    } else {
      EXPECT_EQ(last.status, DOWNLOAD_FAILED);
      EXPECT_EQ(last.value, c.result);
    }
    // Progress counts only grow and end at what was written.
    std::int64_t previous = 0;
    // Every record but the last is progress and strictly increasing. The last progress value
    // equals the bytes on disk, even for failed transfers.
    for (std::size_t i = 0; i + 1 < recorder.records.size(); ++i) {
      EXPECT_EQ(recorder.records[i].status, DOWNLOAD_PROGRESS);
      EXPECT_GT(recorder.records[i].value, previous);
      previous = recorder.records[i].value;
    }
    EXPECT_EQ(previous, static_cast<std::int64_t>(c.fileSize));
  }
}

// WinHTTP follows redirects by itself: the last response's status and body count.
TEST_F(AgentTest, RedirectsEndInTheFinalResponse) {
  // Builds a raw 302 answer for a ProxyRecorder, which is addressed directly here as a plain
  // server that answers with it.
  const auto redirectTo = [](const std::string& target) {
    return "HTTP/1.1 302 Found\r\nLocation: " + target + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  };
  Kavrel::Test::ProxyRecorder toFile(redirectTo(Http("gen/5000")));
  Kavrel::Test::ProxyRecorder toMissing(redirectTo(Http("gen/10?status=404")));
  const auto at = [](const Kavrel::Test::ProxyRecorder& r) {
    return "http://127.0.0.1:" + std::to_string(r.Port()) + "/old";
  };
  ObservedAgent agent;

  std::string body;
  ASSERT_EQ(agent.httpGet(W(at(toFile)), "", body), 0);
  EXPECT_TRUE(body == Generated(5000));
  EXPECT_EQ(agent.statuses.back(), 200u);

  const WString file = DownloadPath("moved.bin");
  Recorder recorder;
  ASSERT_EQ(agent.httpGetFile(W(at(toFile)), file, &Recorder::Callback, &recorder), 0);
  EXPECT_TRUE(Content(file) == Generated(5000));
  EXPECT_EQ(recorder.records.back().status, DOWNLOAD_FINISHED);

  // Redirected to a 404: an error status, no file.
  body = "untouched";
  // httpGet reports 0 for the redirected 404, as it does for any error status, while httpGetFile
  // fails and creates no file.
  EXPECT_EQ(agent.httpGet(W(at(toMissing)), "", body), 0);
  EXPECT_EQ(body, "untouched");
  Recorder missing;
  const WString missingFile = DownloadPath("moved-missing.bin");
  EXPECT_EQ(agent.httpGetFile(W(at(toMissing)), missingFile, &Recorder::Callback, &missing), P::E_FAIL);
  EXPECT_FALSE(Exists(missingFile));
  ASSERT_EQ(missing.records.size(), 1u);
  EXPECT_EQ(missing.records[0].status, DOWNLOAD_HTTP_ERROR);
  EXPECT_EQ(missing.records[0].value, 404);
  // Without a proxy, the recorder receives an origin-form request line that carries only the path.
  EXPECT_EQ(toFile.RequestLines().front(), "GET /old HTTP/1.1");
}

TEST_F(AgentTest, CancelledDownloadLeavesAPartialFileAndFails) {
  ObservedAgent agent;
  const WString file = DownloadPath("cancel.bin");
  Recorder recorder;
  // Cancels on the first progress record; the large body makes sure that record comes before the
  // end.
  recorder.cancelAfter = 0;
  EXPECT_EQ(agent.httpGetFile(W(Http("gen/3000000")), file, &Recorder::Callback, &recorder), P::E_FAIL);
  // The progress record that cancelled, followed by a DOWNLOAD_FAILED record.
  ASSERT_EQ(recorder.records.size(), 2u);
  EXPECT_EQ(recorder.records[1].status, DOWNLOAD_FAILED);
  const std::size_t size = Content(file).size();
  EXPECT_GT(size, 0u);
  EXPECT_LT(size, 3000000u);
  // The agent goes on working after the abandoned body.
  std::string body;
  EXPECT_EQ(agent.httpGet(W(Http("gen/10")), "", body), 0);
  EXPECT_EQ(body, Generated(10));
}

TEST_F(AgentTest, FileThatCannotBeCreatedFailsWithItsWin32Error) {
  ObservedAgent agent;
  Recorder recorder;
  const HRESULT expected = P::HRESULT_FROM_WIN32(P::ERROR_PATH_NOT_FOUND);
  // The folder does not exist, so creating the file fails with the Win32 path error as an HRESULT.
  EXPECT_EQ(agent.httpGetFile(W(Http("gen/10")), u"C:\\No\\Such\\Folder\\x.bin", &Recorder::Callback, &recorder),
            expected);
  ASSERT_EQ(recorder.records.size(), 1u);
  EXPECT_EQ(recorder.records[0].status, DOWNLOAD_FAILED);
  EXPECT_EQ(recorder.records[0].value, expected);
  // A total of 10 shows the response headers were read before file creation failed.
  EXPECT_EQ(recorder.records[0].total, 10);
}

TEST_F(AgentTest, UnreachableServersEndInTheFailingStepsResult) {
  // Sets test timeouts for WinHTTP, undone in TearDown, so that the stalled answer in the third
  // case ends in ERROR_WINHTTP_TIMEOUT.
  P::SetWinHttpTimeoutsForTesting(P::WinHttpTimeouts{0, 3000, 3000, 1000});
  struct Case {
    std::string url;
    DWORD error;
  } const cases[] = {
      {"http://127.0.0.1:1/x", P::ERROR_WINHTTP_CANNOT_CONNECT},
      {"http://no-such-host.invalid/x", P::ERROR_WINHTTP_NAME_NOT_RESOLVED},
      {Http("gen/1?stall=3000"), P::ERROR_WINHTTP_TIMEOUT},
      // No connection handle for the host: the open fails, then the send on no request.
      {"http://bad host/x", P::ERROR_INVALID_HANDLE},
  };
  ObservedAgent agent;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string body = "untouched";
    // httpGet and httpGetFile turn the same Win32 error into the same HRESULT and leave their
    // outputs alone.
    EXPECT_EQ(agent.httpGet(W(c.url), "", body), P::HRESULT_FROM_WIN32(c.error));
    EXPECT_EQ(body, "untouched");
    Recorder recorder;
    EXPECT_EQ(agent.httpGetFile(W(c.url), DownloadPath("unreachable.bin"), &Recorder::Callback, &recorder),
              P::HRESULT_FROM_WIN32(c.error));
    // A failure before any response reaches no callback.
    EXPECT_TRUE(recorder.records.empty());
  }
}

TEST_F(AgentTest, CertificateFromTheDeploymentsAuthorityIsTrusted) {
  const std::filesystem::path dir = Kavrel::Test::MakeTempDir("kavrel-deploy");
  std::filesystem::copy_file(server_->CaFile(), dir / "authority.pem");
  std::ofstream(dir / "deployment.ini") << "[deployment]\nserver_base=https://bank.example/\nca_bundle=authority.pem\n";
  std::ofstream(dir / "none.ini") << "[deployment]\n";

  ObservedAgent agent;
  std::string body;
  SetDeploymentFileForTesting(dir / "none.ini");
  // Without ca_bundle, the test server's certificate is not trusted.
  EXPECT_EQ(agent.httpGet(W(Https("gen/10")), "", body), P::HRESULT_FROM_WIN32(P::ERROR_WINHTTP_SECURE_FAILURE));
  SetDeploymentFileForTesting(dir / "deployment.ini");
  // The relative ca_bundle name resolves against the directory of the deployment file.
  EXPECT_EQ(Deployment().caBundle, dir / "authority.pem");
  // The same agent now succeeds, so the trusted authority is not fixed when the agent is built.
  EXPECT_EQ(agent.httpGet(W(Https("gen/10")), "", body), 0);
  EXPECT_EQ(body, Generated(10));
  // AgentTest does not reset the deployment, so this test restores it and removes its own files.
  SetDeploymentFileForTesting({});
  std::filesystem::remove_all(dir);
}

// Writes the settings blob to the user's DefaultConnectionSettings value. An ASSERT failure here
// returns only from this helper, so the calling test goes on.
void WriteUserProxySettings(const P::ConnectionSettings& settings) {
  const std::vector<P::BYTE> blob = P::BuildConnectionSettings(settings);
  P::HKEY key = nullptr;
  ASSERT_EQ(P::RegCreateKeyExW(P::HKEY_CURRENT_USER,
                               u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections", 0,
                               nullptr, 0, P::KEY_ALL_ACCESS, nullptr, &key, nullptr),
            P::ERROR_SUCCESS);
  ASSERT_EQ(P::RegSetValueExW(key, u"DefaultConnectionSettings", 0, P::REG_BINARY, blob.data(),
                              static_cast<DWORD>(blob.size())),
            P::ERROR_SUCCESS);
  P::RegCloseKey(key);
}

TEST_F(AgentTest, UsersStaticProxyCarriesTheRequestsExceptBypassedHosts) {
  Kavrel::Test::ProxyRecorder proxy;
  P::ConnectionSettings settings;
  settings.flags = P::PROXY_TYPE_DIRECT | P::PROXY_TYPE_PROXY;
  settings.proxyServer = W("127.0.0.1:" + std::to_string(proxy.Port()));
  settings.proxyBypass = u"127.0.0.1";
  WriteUserProxySettings(settings);
  ObservedAgent agent;
  // Without the auto-proxy flag there is no configuration script URL.
  EXPECT_TRUE(agent.AutoConfigUrl().empty());
  std::string body;
  ASSERT_EQ(agent.httpGet(u"http://bank.example/dir/list.xml", "", body), 0);
  // bank.example gets its answer from the proxy's fixed body.
  EXPECT_EQ(body, Kavrel::Test::ProxyRecorder::kBody);
  ASSERT_EQ(proxy.RequestLines().size(), 1u);
  EXPECT_EQ(proxy.RequestLines()[0], "GET http://bank.example/dir/list.xml HTTP/1.1");
  ASSERT_EQ(agent.httpGet(W(Http("gen/10")), "", body), 0);  // bypassed: straight to the server
  EXPECT_EQ(body, Generated(10));
  // The bypassed request added no line at the proxy.
  EXPECT_EQ(proxy.RequestLines().size(), 1u);
}

// What reaches the wire for each object name: through a proxy the request line
// carries the whole target. The query text comes in the ANSI code page.
TEST_F(AgentTest, RequestTargetsOnTheWire) {
  Kavrel::Test::ProxyRecorder proxy;
  P::ConnectionSettings settings;
  settings.flags = P::PROXY_TYPE_DIRECT | P::PROXY_TYPE_PROXY;
  settings.proxyServer = W("127.0.0.1:" + std::to_string(proxy.Port()));
  WriteUserProxySettings(settings);
  ObservedAgent agent;
  struct Step {
    const char16_t* url;
    std::string query;
    const char* requestLine;
  } const steps[] = {
      {u"http://bank.example/dir/file.xml", "", "GET http://bank.example/dir/file.xml HTTP/1.1"},
      {u"http://bank.example/dir/file.xml?a=1&b=2", "", "GET http://bank.example/dir/file.xml?a=1&b=2 HTTP/1.1"},
      {u"http://bank.example/dir/file.xml", P::Utf8ToCp936("v=\xE4\xB8\xAD\xE6\x96\x87"),  // v=中文
       "GET http://bank.example/dir/file.xml?v=%E4%B8%AD%E6%96%87 HTTP/1.1"},
      {u"list.xml", "t=1", "GET http://bank.example/dir/file.xmllist.xml?t=1 HTTP/1.1"},
  };
  // The steps share one agent, so the relative list.xml is appended to the previous object name
  // before the query text is added after '?'.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.requestLine);
    std::string body;
    // The third step passes its query as CP936 bytes; the wire carries the percent-encoded UTF-8
    // bytes of the same text.
    ASSERT_EQ(agent.httpGet(s.url, s.query, body), 0);
    EXPECT_EQ(body, Kavrel::Test::ProxyRecorder::kBody);
    ASSERT_FALSE(proxy.RequestLines().empty());
    EXPECT_EQ(proxy.RequestLines().back(), s.requestLine);
  }
}

TEST_F(AgentTest, AutoConfigurationScriptWithoutAnAnswerLeavesTheSessionsProxy) {
  P::ConnectionSettings settings;
  // The only proxy source is a script at an unreachable port.
  settings.flags = P::PROXY_TYPE_DIRECT | P::PROXY_TYPE_AUTO_PROXY_URL;
  settings.autoConfigUrl = u"http://127.0.0.1:1/proxy.pac";
  WriteUserProxySettings(settings);
  ObservedAgent agent;
  EXPECT_EQ(agent.AutoConfigUrl(), u"http://127.0.0.1:1/proxy.pac");
  std::string body;
  ASSERT_EQ(agent.httpGet(W(Http("gen/10")), "", body), 0);
  // With no answer from the script, the request still succeeds.
  EXPECT_EQ(body, Generated(10));
}

}  // namespace
}  // namespace Kavrel::Network
