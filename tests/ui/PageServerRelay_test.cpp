// The bridge's routes to the bank's server: the page's token key from the deployment,
// and the relay of the page's signed requests to a local assistant server over TLS
// with the deployment's ca_bundle, bounded in endpoint, method, size and time.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/Deployment.h"
#include "net/ServerRelay.h"
#include "support/AssistantServer.h"
#include "support/BridgeHarness.h"
#include "support/PageSigning.h"
#include "support/TempMachine.h"

namespace Kavrel::Test {
namespace {
namespace fs = std::filesystem;

// The same key goes into the assistant server's key file and into the deployment, so a token
// signed here verifies at the server.
constexpr const char* kKey = "fedcba9876543210fedcba9876543210";

// plain is the identifier followed by the current page time in milliseconds. The token signs
// exactly that text with kKey, and plain is handed back so the request can carry both.
std::string Sign(const std::string& identifier, std::string* plain) {
  *plain = identifier + std::to_string(PageTimeMs());
  return PageToken(kKey, *plain);
}

// A body that is not JSON gives a null value, so a failed request shows up as a mismatch in the
// field comparisons.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(text);
  return Json::parseFromStream(builder, in, &value, &errors) ? value : Json::Value();
}

// A deployment naming a local assistant server (its page endpoints, or a folder of
// files standing in for them), and the headless dialog whose bridge relays to it.
class PageServerRelayTest : public ::testing::Test {
 protected:
  // The assistant server serves the files folder and reads its key from key.ini. It writes the
  // reports it receives into the reports folder, where the behaviorlog test reads them. If the
  // server cannot start, the test fails at once.
  void SetUp() override {
    dir_ = MakeTempDir("kavrel-relay");
    files_ = dir_ / "files";
    fs::create_directories(files_);
    std::ofstream(dir_ / "key.ini") << "token_key=" << kKey << "\n";
    AssistantServerOptions options;
    options.tokenKeyFile = dir_ / "key.ini";
    options.reportDir = dir_ / "reports";
    ASSERT_TRUE(server_.Start(files_, options));
  }
  // The deployment override is cleared before the server stops and the folder is removed, so no
  // later test reads a deleted file. Removal errors are only collected in ec.
  void TearDown() override {
    SetDeploymentFileForTesting({});
    server_.Stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The file is rewritten on each call. When withAuthority is false, the ca_bundle line is left
  // blank. Tests call Deploy again while a dialog is running, and the bridge's next request
  // follows the new settings.
  void Deploy(const std::string& serverBase, bool withAuthority = true) {
    std::ofstream(dir_ / "deployment.ini") << "[deployment]\ntoken_key=" << kKey << "\nserver_base=" << serverBase
                                           << "\n" << (withAuthority ? "ca_bundle=" + server_.CaFile().string() : "")
                                           << "\n";
    SetDeploymentFileForTesting(dir_ / "deployment.ini");
  }
  // Points the relay at the assistant server's real page endpoints, rather than at the files
  // folder.
  std::string PageBase() const { return server_.HttpsUrl() + "Assistant_Manage_Pelcor/"; }

  // A request as the page sends it, with the bridge's token and its own origin.
  static std::pair<int, std::string> Send(const DialogThread& dialog, const std::string& method,
                                          const std::string& path, const std::string& form = {}) {
    // The 30-second read timeout is longer than the 15-second stall used below, so a 504 comes
    // from the bridge's own time limit and not from this client.
    httplib::Client client("127.0.0.1", dialog.Port());
    client.set_read_timeout(std::chrono::seconds(30));
    const httplib::Headers headers = {{"X-Kavrel-Token", dialog.Token()},
                                      {"Origin", "http://127.0.0.1:" + std::to_string(dialog.Port())}};
    // A form is sent only with POST; for GET it is ignored.
    auto result = method == "GET" ? client.Get(path.c_str(), headers)
                                  : client.Post(path.c_str(), headers, form, "application/x-www-form-urlencoded");
    // A connection failure is reported as status -1.
    if (!result) return {-1, {}};
    return {result->status, result->body};
  }

  fs::path dir_;
  fs::path files_;
  AssistantServer server_;
};

TEST_F(PageServerRelayTest, GivesThePageItsTokenKeyOnlyWithTheBridgeToken) {
  Deploy(PageBase());
  DialogThread dialog;
  const auto [status, body] = Send(dialog, "GET", "/external/server");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(Parse(body)["token_key"].asString(), kKey);
  // The answer carries token_key and no other member.
  EXPECT_EQ(Parse(body).getMemberNames(), std::vector<std::string>{"token_key"}) << "nothing else";

  // A client with neither the bridge token nor an Origin is refused on both server routes.
  httplib::Client stranger("127.0.0.1", dialog.Port());
  for (const char* path : {"/external/server", "/external/server/getip"}) {
    auto result = stranger.Get(path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 403) << path;
  }
}

TEST_F(PageServerRelayTest, RelaysSignedRequestsToTheServerOverTls) {
  Deploy(PageBase());
  DialogThread dialog;
  std::string plain;
  std::string token = Sign("zemb", &plain);
  // The extra "_" parameter must not stop the relay from passing a signed request.
  const auto [status, body] = Send(dialog, "GET", "/external/server/getip?token=" + token + "&plain=" + plain + "&_=5");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(Parse(body)["ip"].asString(), "127.0.0.1");

  // data holds URL-encoded JSON. The report saved by the server holds it decoded.
  const std::string form = "token=" + token + "&plain=" + plain + "&data=%7B%22event_name%22%3A%22start_app%22%7D";
  EXPECT_EQ(Send(dialog, "POST", "/external/server/behaviorlog", form).first, 200);
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(dir_ / "reports")) {
    std::ifstream in(entry.path());
    const Json::Value report = Parse(std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_EQ(report["data"].asString(), R"({"event_name":"start_app"})");
    ++kept;
  }
  // Exactly one report was written for the one POST.
  EXPECT_EQ(kept, 1);

  // The server's refusal of a bad signature reaches the page as a failure.
  token[0] = token[0] == '0' ? '1' : '0';
  // Flipping the first character guarantees the token differs. The server refuses the signature,
  // and the bridge turns that refusal into 502.
  EXPECT_EQ(Send(dialog, "GET", "/external/server/getip?token=" + token + "&plain=" + plain).first, 502);
}

// An endpoint outside the page's list, including one reached by "..", is 404. A listed endpoint
// used with the wrong method is 405.
TEST_F(PageServerRelayTest, OnlyThePagesEndpointsWithTheirMethods) {
  Deploy(PageBase());
  DialogThread dialog;
  const struct {
    const char* method;
    const char* path;
    int status;
  } cases[] = {
      {"GET", "/external/server/getXML2", 404},  {"GET", "/external/server/../files/x", 404},
      {"GET", "/external/server/nosuch", 404},   {"POST", "/external/server/getip", 405},
      {"GET", "/external/server/collect", 405},  {"POST", "/external/server/dapswitch", 405},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    EXPECT_EQ(Send(dialog, c.method, c.path).first, c.status);
  }
}

// In the files folder, a file named after an endpoint is that endpoint's answer. Query controls
// such as status, stall and announce change how the server answers.
TEST_F(PageServerRelayTest, BoundsTheAnswerTheTimeAndTheTrust) {
  // The folder stands in for the server: its files are the endpoints' answers, and
  // its query controls make the server slow or odd.
  std::ofstream(files_ / "getip") << "{\"ip\": \"10.1.2.3\"}";
  // One byte more than kRelayMaxAnswerBytes, to land just over the relay's answer limit.
  std::ofstream(files_ / "getHInfo") << std::string(Network::kRelayMaxAnswerBytes + 1, ' ');
  // Exactly kRelayMaxAnswerBytes, which must still pass.
  std::ofstream(files_ / "dapswitch") << std::string(Network::kRelayMaxAnswerBytes, ' ');
  Deploy(server_.HttpsUrl() + "files/");
  DialogThread dialog;

  auto [status, body] = Send(dialog, "GET", "/external/server/getip");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "{\"ip\": \"10.1.2.3\"}");
  EXPECT_EQ(Send(dialog, "GET", "/external/server/dapswitch").first, 200) << "exactly the limit";
  EXPECT_EQ(Send(dialog, "GET", "/external/server/getHInfo").first, 502) << "one byte over";
  // With announce=none the server sends no length up front, so the limit must be enforced while
  // the body is read.
  EXPECT_EQ(Send(dialog, "GET", "/external/server/getHInfo?announce=none").first, 502) << "unannounced and too long";
  EXPECT_EQ(Send(dialog, "GET", "/external/server/getip?status=302").first, 502) << "a redirect is not followed";
  EXPECT_EQ(Send(dialog, "GET", "/external/server/getip?status=500").first, 502);
  EXPECT_EQ(Send(dialog, "GET", "/external/server/displayarea").first, 502) << "the server's 404";

  const auto started = std::chrono::steady_clock::now();
  // The server stalls for 15 s, but the bridge answers 504 well before that, in under 14 s.
  EXPECT_EQ(Send(dialog, "GET", "/external/server/getip?stall=15000").first, 504);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(14));

  // Without the deployment's authority the server is not trusted.
  Deploy(server_.HttpsUrl() + "files/", false);
  // Without ca_bundle the server's certificate is not accepted, and the request fails as 502.
  EXPECT_EQ(Send(dialog, "GET", "/external/server/getip").first, 502);
  // Without a server nothing is sent.
  Deploy("");
  // An empty server_base means no server is configured, which gives 503 before anything is sent.
  EXPECT_EQ(Send(dialog, "GET", "/external/server/getip").first, 503);
}

TEST_F(PageServerRelayTest, RelaysOnlyTheServersOwnPicturesAsTheirBytesShowThem) {
  // Starts with the bytes PictureType accepts as image/png, followed by 64 filler bytes.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\x01');
  fs::create_directories(files_ / "site");
  std::ofstream(files_ / "site" / "n.png", std::ios::binary) << png;
  // An SVG with a script, saved under a .png name. The relay judges by the bytes, so it refuses
  // it.
  std::ofstream(files_ / "site" / "page.png") << "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>1</script></svg>";
  Deploy(server_.HttpsUrl() + "files/");
  DialogThread dialog;
  const std::string own = server_.HttpsUrl() + "files/site/n.png";
  // Every byte except letters, digits and "-._~" is percent-encoded. The whole URL, including its
  // own "?", ":" and "@", therefore travels as the single url parameter.
  const auto route = [](const std::string& url) {
    std::string encoded;
    char hex[4];
    for (unsigned char c : url) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
        encoded += static_cast<char>(c);
      } else {
        // The buffer holds "%", two hex digits and the terminating NUL.
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        encoded += hex;
      }
    }
    return "/external/server/picture?url=" + encoded;
  };

  httplib::Client client("127.0.0.1", dialog.Port());
  // The bridge token without any Origin header is enough here.
  auto result = client.Get(route(own).c_str(), {{"X-Kavrel-Token", dialog.Token()}});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(result->body, png);

  const std::string port = std::to_string(server_.HttpsPort());
  const struct {
    std::string url;
    int status;
  } cases[] = {
      {server_.HttpsUrl() + "files/site/page.png", 502},            // not an image, whatever its name
      {server_.HttpsUrl() + "files/site/none.png", 502},            // the server's 404
      {own + "?status=302", 502},                                   // a redirect is not followed
      {"https://localhost:" + port + "/files/site/n.png", 403},      // another host name
      {"http://127.0.0.1:" + port + "/files/site/n.png", 403},       // another scheme
      {"https://127.0.0.1:" + port + "@example.com/n.png", 403},     // a user name, not the server
      {"https://127.0.0.1:" + port + ".example.com/n.png", 403},
      {server_.HttpsUrl() + "files/site/n .png", 403},
      {"javascript:alert(1)", 403},
      {"", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(Send(dialog, "GET", route(c.url)).first, c.status);
  }
  // The picture route takes GET only.
  EXPECT_EQ(Send(dialog, "POST", route(own)).first, 405);
  auto stranger = httplib::Client("127.0.0.1", dialog.Port()).Get(route(own).c_str());
  ASSERT_TRUE(stranger);
  EXPECT_EQ(stranger->status, 403) << "the bridge's token is needed";
  Deploy("");
  // With no server configured, the picture route answers 503 like the other relay routes.
  EXPECT_EQ(Send(dialog, "GET", route(own)).first, 503);
}

// The bytes of a literal, NULs included.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  // N counts the literal's closing NUL, so N - 1 keeps every byte, including NULs inside the
  // literal that a char pointer would cut off at.
  return std::string(text, N - 1);
}

// A complete signature gives its type. A cut-off signature, a RIFF file that is not WEBP, a bare
// "BM", markup or an empty string gives an empty type.
TEST(PictureTypeTest, TellsTheTypeFromTheFirstBytes) {
  const struct {
    std::string bytes;
    std::string_view type;
  } cases[] = {
      {Bytes("\x89PNG\r\n\x1a\nIHDR"), "image/png"},
      {"\xff\xd8\xff\xe0JFIF", "image/jpeg"},
      {"GIF89a....", "image/gif"},
      {"GIF87a....", "image/gif"},
      {Bytes("RIFF\x10\0\0\0WEBPVP8 "), "image/webp"},
      {"BM" + std::string(40, '\0'), "image/bmp"},
      {"\x89PNG", ""},
      {Bytes("RIFF\x10\0\0\0WAVEfmt "), ""},
      {"BM", ""},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", ""},
      {"<html><img src=x onerror=alert(1)>", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Network::PictureType(c.bytes), c.type) << c.bytes;
}

}  // namespace
}  // namespace Kavrel::Test
