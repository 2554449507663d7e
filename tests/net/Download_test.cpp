#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <vector>

#include "common/Deployment.h"
#include "net/AssistantHttp.h"
#include "net/CurlTransfer.h"
#include "net/Download.h"
#include "platform/winhttp/TlsTrust.h"
#include "platform/winhttp/WinHttp.h"
#include "tests/net/NetTestSupport.h"

namespace Kavrel::Network {
namespace {
namespace P = Platform;
using NetTest::Generated;

struct Seen {
  std::int64_t done;
  std::int64_t total;
  std::int32_t percent;
  bool ok;
  std::string url;
  std::string file;
  void* userData;
};

bool Notify(const DownloadProgress* p) {
  static_cast<std::vector<Seen>*>(p->userData)
      ->push_back({p->done, p->total, p->percent, p->ok, P::Utf16ToUtf8(p->url), P::Utf16ToUtf8(p->file),
                   p->userData});
  return true;
}

class DownloadTest : public NetTest::ServerTest {
 protected:
  void SetUp() override {
    NetTest::ServerTest::SetUp();
    P::SetExtraTrustedAuthorities(server_->CaFile());
  }
  void TearDown() override {
    P::SetWinHttpTimeoutsForTesting(std::nullopt);
    P::SetExtraTrustedAuthorities({});
  }
  // A URL that the WinHTTP agent cannot crack (its query outgrows the agent's fixed
  // buffer) while libcurl fetches it: the second transport's path.
  static std::string BeyondWinHttp(const std::string& path) {
    return Http(path) + (path.find('?') == std::string::npos ? "?" : "&") + "pad=" + std::string(600, 'x');
  }
};

TEST_F(DownloadTest, GetHttpUsesWinHttpAndFallsBackToCurlOnlyOnItsFailure) {
  std::string body;
  EXPECT_EQ(GetHttp(W(Http("gen/1000")), body), 0);
  EXPECT_EQ(body, Generated(1000));
  EXPECT_EQ(server_->Stats().requests, 1);  // libcurl never asked

  body.clear();
  ASSERT_TRUE(server_->ResetStats());
  EXPECT_EQ(GetHttp(W(BeyondWinHttp("gen/1000")), body), 0);
  EXPECT_EQ(body, Generated(1000));
  EXPECT_EQ(server_->Stats().requests, 1);  // only libcurl reached the server

  // An error status fails WinHTTP, so libcurl asks once more, and fails as well.
  body.clear();
  ASSERT_TRUE(server_->ResetStats());
  EXPECT_EQ(GetHttp(W(Http("gen/10?status=404")), body), P::E_FAIL);
  EXPECT_EQ(body, "");
  EXPECT_EQ(server_->Stats().requests, 2);

  // Both transports failing: E_FAIL, and libcurl's share of the body only.
  body.clear();
  EXPECT_EQ(GetHttp(u"http://127.0.0.1:1/x", body), P::E_FAIL);
  EXPECT_EQ(body, "");
}

// The check list is a document: an error page or an endless body is never one, on
// either transport, and the caller's body is left as it was.
TEST_F(DownloadTest, GetHttpRefusesErrorStatusesAndOversizedBodies) {
  const std::string limit = std::to_string(64 << 20);
  const std::string beyond = std::to_string((64 << 20) + 1);
  const std::string cases[] = {
      Http("gen/10?status=404"),
      Http("gen/10?status=500"),
      Https("gen/10?status=403"),
      Http("gen/0?status=404"),
      BeyondWinHttp("gen/10?status=404"),
      BeyondWinHttp("gen/0?status=503"),
      Http("gen/" + beyond),                  // announced
      Http("gen/" + beyond + "?announce=none"),  // counted while read
      Http("gen/" + beyond + "?chunked=1"),
      BeyondWinHttp("gen/" + beyond),
      BeyondWinHttp("gen/" + beyond + "?announce=none"),
  };
  for (const std::string& url : cases) {
    SCOPED_TRACE(url.substr(0, 80));
    std::string body = "kept";
    EXPECT_EQ(GetHttp(W(url), body), P::E_FAIL);
    EXPECT_EQ(body, "kept");
    // The second transport alone, for the addresses WinHTTP takes.
    body = "kept";
    EXPECT_EQ(httpGetCurl(url, body), P::E_FAIL);
    EXPECT_EQ(body, "kept");
  }
  // Up to the limit is a document.
  for (const std::string& url : {Http("gen/" + limit + "?announce=none"), BeyondWinHttp("gen/" + limit)}) {
    SCOPED_TRACE(url.substr(0, 80));
    std::string body;
    EXPECT_EQ(GetHttp(W(url), body), 0);
    EXPECT_EQ(body.size(), std::size_t{64} << 20);
    EXPECT_TRUE(body == Generated(std::size_t{64} << 20));
  }
}

// A download that begins on https stays there on both transports; plain http may go
// over to https, but not back once there.
TEST_F(DownloadTest, RedirectsNeverLeaveHttps) {
  const auto redirect = [](const std::string& base, const std::string& to) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : to) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
        encoded += static_cast<char>(c);
      } else {
        encoded += '%';
        encoded += kHex[c >> 4];
        encoded += kHex[c & 15];
      }
    }
    return base + "redirect?to=" + encoded;
  };
  const std::string http = server_->HttpUrl(), https = server_->HttpsUrl();
  struct Case {
    const char* what;
    std::string url;
    bool followed;
  } const cases[] = {
      {"https to http", redirect(https, Http("gen/100")), false},
      {"https to https to http", redirect(https, redirect(https, Http("gen/100"))), false},
      {"http to https to http", redirect(http, redirect(https, Http("gen/100"))), false},
      {"https to ftp", redirect(https, "ftp://127.0.0.1:1/gen/100"), false},
      {"https to a local file", redirect(https, "file:///etc/hostname"), false},
      {"http to a local file", redirect(http, "file:///etc/hostname"), false},
      {"https to https", redirect(https, Https("gen/100")), true},
      {"http to https", redirect(http, Https("gen/100")), true},
      {"http to http", redirect(http, Http("gen/100")), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HRESULT expected = c.followed ? P::S_OK : P::E_FAIL;
    std::string body;
    EXPECT_EQ(GetHttp(W(c.url), body), expected);
    EXPECT_EQ(body, c.followed ? Generated(100) : "");
    EXPECT_EQ(GetHttpFile(W(c.url), DownloadPath("moved.bin"), nullptr, nullptr), expected);
    if (c.followed) {
      EXPECT_TRUE(Content(DownloadPath("moved.bin")) == Generated(100));
    }
    // Each transport on its own: WinHTTP names the refused redirect as Windows does.
    body.clear();
    const HRESULT winhttp = TheAssistantHttp().httpGet(W(c.url), "", body);
    EXPECT_EQ(winhttp, c.followed ? P::S_OK : P::HRESULT_FROM_WIN32(P::ERROR_WINHTTP_REDIRECT_FAILED));
    body.clear();
    EXPECT_EQ(httpGetCurl(c.url, body), expected);
    EXPECT_EQ(httpGetFileCurl(c.url, P::Utf16ToCp936(DownloadPath("moved2.bin")), nullptr, nullptr), expected);
  }
  // A refused redirect from https asks nothing over http.
  ASSERT_TRUE(server_->ResetStats());
  std::string body;
  EXPECT_EQ(GetHttp(W(redirect(https, Http("gen/100"))), body), P::E_FAIL);
  EXPECT_EQ(GetHttpFile(W(redirect(https, Http("gen/100"))), DownloadPath("moved.bin"), nullptr, nullptr),
            P::E_FAIL);
  EXPECT_EQ(server_->Stats().httpConnections, 0);
}

TEST_F(DownloadTest, NotFoundOnBothTransportsFailsWithTheErrorPageLeftOnDisk) {
  const WString file = DownloadPath("missing.exe");
  std::vector<Seen> seen;
  const WString url = W(Http("files/missing.exe"));
  // The error page is no download: a caller would otherwise install or run it.
  EXPECT_EQ(GetHttpFile(url, file, &Notify, &seen), P::E_FAIL);
  EXPECT_EQ(Content(file), NetTest::kNotFoundPage);
  ASSERT_GE(seen.size(), 2u);
  // WinHTTP's failure record first, without a reason...
  EXPECT_FALSE(seen[0].ok);
  EXPECT_EQ(seen[0].done, 0);
  EXPECT_EQ(seen[0].percent, 0);
  EXPECT_EQ(seen[0].total, 0);
  // ...then libcurl's run of the page, ending in a failure record.
  for (std::size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_TRUE(seen[i].ok);
  EXPECT_FALSE(seen.back().ok);
  EXPECT_EQ(seen.back().done, 0);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.url, P::Utf16ToUtf8(url));
    EXPECT_EQ(s.file, P::Utf16ToUtf8(file));
    EXPECT_EQ(s.userData, &seen);
  }
}

TEST_F(DownloadTest, ProgressRecordsOnBothTransports) {
  struct Case {
    std::string url;
    std::int64_t size;
    std::int64_t announced;
  } const cases[] = {
      {Http("gen/200000"), 200000, 200000},
      {Http("gen/200000?announce=none"), 200000, 0},
      {BeyondWinHttp("gen/200000"), 200000, 200000},
      {BeyondWinHttp("gen/200000?announce=none"), 200000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 80));
    const WString file = DownloadPath("progress.bin");
    std::vector<Seen> seen;
    EXPECT_EQ(GetHttpFile(W(c.url), file, &Notify, &seen), 0);
    EXPECT_TRUE(Content(file) == Generated(c.size));
    ASSERT_FALSE(seen.empty());
    // Drop the WinHTTP failure record of the libcurl cases.
    if (!seen.front().ok) seen.erase(seen.begin());
    std::int64_t previous = 0;
    // (libcurl reports a total of 0 until the headers are in.)
    for (const Seen& s : seen) {
      EXPECT_TRUE(s.ok);
      EXPECT_TRUE(s.total == 0 || s.total == c.announced) << s.total;
      EXPECT_GE(s.done, previous);
      // done x 1.0 / total x 100.0, truncated: 58000 of 200000 is 28, not 29.
      const std::int32_t percent =
          s.total ? static_cast<std::int32_t>(static_cast<double>(s.done) * 1.0 / static_cast<double>(s.total) * 100.0)
                  : 0;
      EXPECT_EQ(s.percent, percent);
      previous = s.done;
    }
    EXPECT_EQ(seen.back().done, c.size);
    EXPECT_EQ(seen.back().total, c.announced);
  }
}

TEST_F(DownloadTest, WithoutANotificationFunctionTheDownloadStillHappens) {
  EXPECT_EQ(GetHttpFile(W(Http("gen/5000")), DownloadPath("quiet.bin"), nullptr, nullptr), 0);
  EXPECT_TRUE(Content(DownloadPath("quiet.bin")) == Generated(5000));
  EXPECT_EQ(GetHttpFile(W(BeyondWinHttp("gen/5000")), DownloadPath("quiet2.bin"), nullptr, nullptr), 0);
  EXPECT_TRUE(Content(DownloadPath("quiet2.bin")) == Generated(5000));
}

TEST_F(DownloadTest, CurlSendsTheFileNamePartAsUtf8AndTheRestUnchanged) {
  // "文件 1.bin" in the ANSI code page (GBK) after the last '/'.
  const std::string fileName = P::Utf8ToCp936("\xE6\x96\x87\xE4\xBB\xB6.bin");
  std::vector<std::int64_t> finished;
  auto callback = [](void* self, int status, std::int64_t value, std::int64_t) {
    if (status == DOWNLOAD_FINISHED) static_cast<std::vector<std::int64_t>*>(self)->push_back(value);
    return true;
  };
  const std::string path = P::Utf16ToCp936(DownloadPath("chinese.bin"));
  EXPECT_EQ(httpGetFileCurl(Http("files/") + fileName, path, callback, &finished), 0);
  EXPECT_EQ(Content(DownloadPath("chinese.bin")), "chinese name");
  EXPECT_EQ(finished, std::vector<std::int64_t>{12});
}

TEST_F(DownloadTest, CurlTransportFailures) {
  struct Case {
    std::string url;
    std::string file;
  } const cases[] = {
      {"http://127.0.0.1:1/x", P::Utf16ToCp936(DownloadPath("refused.bin"))},
      {"file:///etc/hostname", P::Utf16ToCp936(DownloadPath("local.bin"))},  // never a local file
      {Http("gen/10"), "C:\\No\\Such\\Folder\\x.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::vector<int> statuses;
    auto callback = [](void* self, int status, std::int64_t, std::int64_t) {
      static_cast<std::vector<int>*>(self)->push_back(status);
      return true;
    };
    EXPECT_EQ(httpGetFileCurl(c.url, c.file, callback, &statuses), P::E_FAIL);
    // A file that cannot be opened is reported by the result alone.
    if (c.file.find("No\\Such") != std::string::npos) {
      EXPECT_TRUE(statuses.empty());
    } else {
      ASSERT_FALSE(statuses.empty());
      EXPECT_EQ(statuses.back(), DOWNLOAD_HTTP_ERROR);
    }
  }
  std::string body = "kept";
  EXPECT_EQ(httpGetCurl("http://127.0.0.1:1/x", body), P::E_FAIL);
  EXPECT_EQ(body, "kept");
}

TEST_F(DownloadTest, UntrustedServerFailsOnBothTransportsUntilTheDeploymentTrustsIt) {
  const std::filesystem::path dir = Kavrel::Test::MakeTempDir("kavrel-deploy");
  std::filesystem::copy_file(server_->CaFile(), dir / "authority.pem");
  std::ofstream(dir / "deployment.ini") << "[deployment]\nca_bundle=authority.pem\n";
  std::ofstream(dir / "none.ini") << "[deployment]\n";

  SetDeploymentFileForTesting(dir / "none.ini");
  std::vector<Seen> seen;
  EXPECT_EQ(GetHttpFile(W(Https("gen/100")), DownloadPath("tls.bin"), &Notify, &seen), P::E_FAIL);
  // WinHTTP fails in the send and reports nothing; libcurl reports its progress
  // (none) and then its failure.
  ASSERT_FALSE(seen.empty());
  EXPECT_FALSE(seen.back().ok);
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i].done, 0);
  std::string body;
  EXPECT_EQ(GetHttp(W(Https("gen/100")), body), P::E_FAIL);

  SetDeploymentFileForTesting(dir / "deployment.ini");
  seen.clear();
  EXPECT_EQ(GetHttpFile(W(Https("gen/100")), DownloadPath("tls.bin"), &Notify, &seen), 0);
  EXPECT_TRUE(seen.back().ok);
  EXPECT_EQ(GetHttp(W(Https("gen/100")), body), 0);
  EXPECT_EQ(body, Generated(100));
  SetDeploymentFileForTesting({});
  std::filesystem::remove_all(dir);
}

TEST_F(DownloadTest, StallingServerIsLeftToCurlAndThenGivenUpWithinItsTimeLimit) {
  // WinHTTP gives up after a shortened receive time-out (its send and receive
  // failures reach the caller as results only); libcurl waits for bytes up to its
  // stall limit.
  P::SetWinHttpTimeoutsForTesting(P::WinHttpTimeouts{0, 3000, 3000, 500});
  std::vector<Seen> seen;
  EXPECT_EQ(GetHttpFile(W(Http("gen/1000?stall=1500")), DownloadPath("slow.bin"), &Notify, &seen), 0);
  EXPECT_TRUE(Content(DownloadPath("slow.bin")) == Generated(1000));
  EXPECT_TRUE(seen.back().ok);
  EXPECT_EQ(seen.back().done, 1000);

  seen.clear();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(GetHttpFile(W(Http("gen/1000?stall=60000")), DownloadPath("stalled.bin"), &Notify, &seen), P::E_FAIL);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::seconds(kFileStallSeconds - 1));
  EXPECT_LT(took, std::chrono::seconds(kFileStallSeconds + 15));  // bounded, not a timing goal
  ASSERT_FALSE(seen.empty());
  EXPECT_FALSE(seen.back().ok);
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i].done, 0);
}

// libcurl's file downloads have no limit in all: a slow line that keeps bringing
// bytes finishes, however long it takes.
TEST_F(DownloadTest, CurlFileDownloadThatKeepsComingIsNotCutOff) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(httpGetFileCurl(Http("gen/13000?rate=1000"), P::Utf16ToCp936(DownloadPath("trickle.bin")), nullptr,
                            nullptr),
            0);
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(11));
  EXPECT_TRUE(Content(DownloadPath("trickle.bin")) == Generated(13000));
}

TEST(DeploymentFile, ReadsTheDeploymentSectionWithPathsBesideTheFile) {
  const auto s = ParseDeployment(
      "\xEF\xBB\xBF; bank settings\r\n[other]\r\ntoken_key=wrong\r\n[Deployment]\r\n"
      "RSA_Private_Key = keys/list.der\r\ntoken_key=0123456789abcdef0123456789abcdef\r\n"
      "server_base=https://bank.example/Assistant_Manage_Pelcor/\r\nca_bundle=/etc/bank/ca.pem\r\n",
      "/opt/kavrel");
  EXPECT_EQ(s.rsaPrivateKey, std::filesystem::path("/opt/kavrel/keys/list.der"));
  EXPECT_EQ(s.tokenKey, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(s.serverBase, "https://bank.example/Assistant_Manage_Pelcor/");
  EXPECT_EQ(s.caBundle, std::filesystem::path("/etc/bank/ca.pem"));
  EXPECT_TRUE(ParseDeployment("[other]\nca_bundle=x.pem\n", "/opt").caBundle.empty());
}

}  // namespace
}  // namespace Kavrel::Network
