#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "common/Deployment.h"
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

  // An error status is not a WinHTTP failure: no second try, nothing in the body.
  body.clear();
  ASSERT_TRUE(server_->ResetStats());
  EXPECT_EQ(GetHttp(W(Http("gen/10?status=404")), body), 0);
  EXPECT_EQ(body, "");
  EXPECT_EQ(server_->Stats().requests, 1);

  // Both transports failing: E_FAIL, and libcurl's share of the body only.
  body.clear();
  EXPECT_EQ(GetHttp(u"http://127.0.0.1:1/x", body), P::E_FAIL);
  EXPECT_EQ(body, "");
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
  // failures reach the caller as results only); libcurl waits its own 10 s.
  P::SetWinHttpTimeoutsForTesting(P::WinHttpTimeouts{0, 3000, 3000, 500});
  std::vector<Seen> seen;
  EXPECT_EQ(GetHttpFile(W(Http("gen/1000?stall=1500")), DownloadPath("slow.bin"), &Notify, &seen), 0);
  EXPECT_TRUE(Content(DownloadPath("slow.bin")) == Generated(1000));
  EXPECT_TRUE(seen.back().ok);
  EXPECT_EQ(seen.back().done, 1000);

  seen.clear();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(GetHttpFile(W(Http("gen/1000?stall=30000")), DownloadPath("stalled.bin"), &Notify, &seen), P::E_FAIL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));  // bounded, not a timing goal
  ASSERT_FALSE(seen.empty());
  EXPECT_FALSE(seen.back().ok);
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i].done, 0);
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
