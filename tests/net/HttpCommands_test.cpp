// http_post and http_request against the local assistant server, whose /echo route
// answers with what it received.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/Deployment.h"
#include "net/HttpQuery.h"
#include "net/WinHttpClient.h"
#include "tests/net/NetTestSupport.h"

namespace Kavrel::NetTest {
namespace {

namespace P = Platform;
using Network::HttpPost;
using Network::HttpRequest;
using Network::ParseQueryUrl;

// Converts UTF-16 answers to UTF-8 so they can be searched and printed in failure messages.
std::string U8(const P::WString& text) { return P::Utf16ToUtf8(text); }

// True when the text is followed by a newline or ends the echo. The start of the line is not
// checked, so a longer line that ends in the same text also matches.
bool Has(const std::string& echo, const std::string& line) {
  return echo.find(line + "\n") != std::string::npos || echo.ends_with(line);
}

class HttpCommandsTest : public ServerTest {
 protected:
  // The base set-up runs first: it checks the shared server and resets its statistics before this
  // file is added to the suite-wide root.
  void SetUp() override {
    ServerTest::SetUp();
    // A body in the machine's ANSI code page, served without a character set.
    std::ofstream(*root_ / "gbk.bin", std::ios::binary) << "\xD6\xD0\xCE\xC4";
    dir_ = Kavrel::Test::MakeTempDir("kavrel-http-commands");
    std::ofstream(dir_ / "plain.ini") << "[deployment]\n";
    // Each test starts from a deployment file that holds only the section header, so no
    // request_host applies unless a test writes its own; TearDown clears the file again.
    SetDeploymentFileForTesting(dir_ / "plain.ini");
  }
  void TearDown() override {
    SetDeploymentFileForTesting({});
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(HttpCommandsTest, QueryUrlsAreSplitAsWritten) {
  const struct {
    const char16_t* url;
    bool ok;
    const char16_t* server;
    int port;
    bool secure;
    const char16_t* path;
  } cases[] = {
      {u"HTTPS://bank.example/a?b=1", true, u"bank.example", 443, true, u"/a?b=1"},
      {u"http://bank.example:8080/", true, u"bank.example", 8080, false, u"/"},
      {u"http://bank.example", false, u"", 0, false, u""},
      {u"ftp://bank.example/", false, u"", 0, false, u""},
      {u"http://bank.example:99999/", false, u"", 0, false, u""},
  };
  for (const auto& c : cases) {
    Network::HttpQuery query;
    EXPECT_EQ(ParseQueryUrl(c.url, &query), c.ok) << U8(c.url);
    // Only successful parses have their fields checked. The failing cases are a URL with no path,
    // an ftp scheme and a port of 99999.
    if (!c.ok) continue;
    EXPECT_EQ(query.server, c.server);
    EXPECT_EQ(query.port, c.port);
    EXPECT_EQ(query.secure, c.secure);
    EXPECT_EQ(query.pathAndQuery, c.path);
  }
}

TEST_F(HttpCommandsTest, HttpPostSendsAnEmptyPostAndReturnsAnyAnswer) {
  const std::string echo = U8(HttpPost(W(Http("echo?data=eyJhIjoxfQ%3D%3D"))));
  EXPECT_TRUE(Has(echo, "method: POST")) << echo;
  EXPECT_TRUE(Has(echo, "target: /echo?data=eyJhIjoxfQ%3D%3D")) << echo;
  EXPECT_TRUE(echo.ends_with("body: ")) << "the data travels in the query only";
  // An error status (405: files are GET only) still gives its body; no path or no
  // answer gives "".
  EXPECT_EQ(U8(HttpPost(W(Http("files/data.bin")))), "method not allowed\n");
  // Cutting the last character drops the slash after host and port, which leaves a URL with no
  // path.
  EXPECT_EQ(HttpPost(W(server_->HttpUrl().substr(0, server_->HttpUrl().size() - 1))), u"");
  EXPECT_EQ(HttpPost(u"http://127.0.0.1:1/echo"), u"");
}

TEST_F(HttpCommandsTest, HttpRequestSendsItsHeaderBlockAndDataByMethod) {
  std::string echo = U8(HttpRequest(W(Http("echo")), u"数据=1", u"get"));
  EXPECT_TRUE(Has(echo, "method: POST")) << "only GET in capitals is a GET\n" << echo;
  EXPECT_TRUE(echo.ends_with("body: 数据=1")) << echo;
  // 8 is the UTF-8 length of the body: two Chinese characters of three bytes each, plus "=1".
  EXPECT_TRUE(Has(echo, "header: content-length: 8")) << echo;
  EXPECT_TRUE(Has(echo, "header: content-type: application/x-www-form-urlencoded")) << echo;
  EXPECT_TRUE(Has(echo, "header: pragma: no-cache")) << echo;
  EXPECT_NE(echo.find("header: user-agent: Mozilla/4.0 (compatible; MSIE 7.0;"), std::string::npos) << echo;
  const std::string authority = Http("").substr(7, Http("").size() - 8);
  EXPECT_TRUE(Has(echo, "header: host: " + authority)) << "the URL's own host\n" << echo;

  echo = U8(HttpRequest(W(Http("echo")), u"", u"POST"));
  // An empty body still sends an explicit zero length.
  EXPECT_TRUE(Has(echo, "header: content-length: 0")) << echo;

  // GET follows a redirect.
  echo = U8(HttpRequest(W(Http("redirect?to=" + Http("echo?moved=1"))), u"", u"GET"));
  EXPECT_TRUE(Has(echo, "method: GET")) << echo;
  EXPECT_TRUE(Has(echo, "target: /echo?moved=1")) << echo;
}

// The connection still goes to the local server named in the URL; only the Host header takes the
// deployment's request_host.
TEST_F(HttpCommandsTest, TheDeploymentMayNameTheHost) {
  std::ofstream(dir_ / "host.ini") << "[deployment]\nrequest_host=bank.example\n";
  SetDeploymentFileForTesting(dir_ / "host.ini");
  const std::string echo = U8(HttpRequest(W(Http("echo")), u"x", u"POST"));
  EXPECT_TRUE(Has(echo, "header: host: bank.example")) << echo;
}

TEST_F(HttpCommandsTest, AnswersAreDecodedByTheirCharacterSet) {
  // Declared UTF-8 (the echo), and none: the machine's ANSI code page.
  EXPECT_TRUE(U8(HttpRequest(W(Http("echo")), u"中文", u"POST")).ends_with("body: 中文"));
  EXPECT_EQ(HttpRequest(W(Http("files/gbk.bin")), u"", u"GET"), u"中文");
  // An unreachable port gives an empty answer for GET as well.
  EXPECT_EQ(HttpRequest(u"http://127.0.0.1:1/echo", u"", u"GET"), u"");
}

}  // namespace
}  // namespace Kavrel::NetTest
