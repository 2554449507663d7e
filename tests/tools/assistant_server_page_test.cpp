// The page's endpoints of the local assistant server, run as a program: signed
// requests answered and their reports kept, bad and stale signatures refused with
// nothing kept, and CORS headers for the allowed origin only.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/AssistantServer.h"
#include "support/PageSigning.h"
#include "support/TempMachine.h"

namespace Kavrel::Test {
namespace {
namespace fs = std::filesystem;

// The 32-character token key. SetUpTestSuite writes it into deployment.ini, so the server and Sign
// share it.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
// The only origin the server is configured to allow; CORS headers must appear for this origin
// alone.
constexpr const char* kAllowed = "http://127.0.0.1:4711";

struct Signed {
  std::string plain;
  std::string token;
};

// The plain text is the identifier followed by the page clock in milliseconds, e.g. "zemb" then
// the time digits. offsetMs shifts that time to make stale or future signatures, and key lets a
// test sign with another key.
Signed Sign(const std::string& identifier, long long offsetMs = 0, const std::string& key = kKey) {
  Signed s;
  s.plain = identifier + std::to_string(PageTimeMs() + offsetMs);
  s.token = PageToken(key, s.plain);
  return s;
}

std::string Escape(const std::string& text) {
  // Percent-encodes the text so it travels intact in a query or form. The buffer curl returns must
  // be released with curl_free.
  char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
  std::string out = escaped;
  curl_free(escaped);
  return out;
}

struct Answer {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
};

// Returning size*count tells curl that every byte was taken; any smaller number would abort the
// transfer.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  static_cast<Answer*>(user)->body.append(data, size * count);
  return size * count;
}

// Names are lower-cased so lookups ignore case. The value runs from the first non-space after the
// colon to the last character before CR/LF. Lines without a colon, such as the status line, are
// skipped.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  std::string line(data, size * count);
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t start = line.find_first_not_of(' ', colon + 1);
    const size_t end = line.find_last_not_of("\r\n");
    // A later header with the same name replaces an earlier one in the map.
    static_cast<Answer*>(user)->headers[name] = start > end ? "" : line.substr(start, end - start + 1);
  }
  return size * count;
}

// One request; `form` makes it a POST unless `method` says otherwise.
Answer Send(const std::string& url, const std::string& ca, const std::string& method, const std::string& form,
            const std::vector<std::string>& headerLines = {}) {
  Answer answer;
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const auto& line : headerLines) headers = curl_slist_append(headers, line.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
  // POST sends form as the body, copied by curl. Any method other than GET or POST goes as a
  // custom request with no body, which is how the OPTIONS preflights are made.
  if (method == "POST") curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, form.c_str());
  else if (method != "GET") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  // status stays 0 when the transfer fails, so a failed request never passes as 200 or 403.
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(text);
  // Text that does not parse yields a null value. Lookups in it then give empty strings and zeros,
  // and the expectations fail without a crash.
  if (!Json::parseFromStream(builder, in, &value, &errors)) return Json::Value();
  return value;
}

std::vector<fs::path> Reports(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  // Passing ec means a missing folder gives an empty list instead of an exception. SetUp removes
  // the folder, so it is absent until a report is kept.
  for (const auto& entry : fs::directory_iterator(dir, ec)) files.push_back(entry.path());
  return files;
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PageEndpointsTest : public ::testing::Test {
 protected:
  // One server for the whole suite, given the key file, a reports folder and the allowed origin.
  // Static pointers keep it alive across tests.
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    dir_ = new fs::path(MakeTempDir("kavrel-page-endpoints"));
    // The key as deployment.ini holds it, among other lines.
    std::ofstream(*dir_ / "deployment.ini") << "[deployment]\nserver_base=x\ntoken_key=" << kKey << "\n";
    server_ = new AssistantServer;
    AssistantServerOptions options;
    options.tokenKeyFile = *dir_ / "deployment.ini";
    options.reportDir = *dir_ / "reports";
    options.allowedOrigins = {kAllowed};
    ASSERT_TRUE(server_->Start({}, options));
  }
  static void TearDownTestSuite() {
    // The server is stopped before its folder is removed.
    delete server_;
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    delete dir_;
    curl_global_cleanup();
  }
  void SetUp() override {
    std::error_code ec;
    // Each test starts with no reports folder, so the report counts belong to that test alone.
    fs::remove_all(*dir_ / "reports", ec);
  }

  static std::string Url(const std::string& endpoint) {
    // Every page endpoint lives under this path on the HTTPS address.
    return server_->HttpsUrl() + "Assistant_Manage_Pelcor/" + endpoint;
  }
  static Answer Get(const std::string& endpoint, const Signed& s, const std::vector<std::string>& headers = {}) {
    // token and plain travel in the query. The extra _=1 parameter rides along, and the signed
    // requests still succeed with it present.
    return Send(Url(endpoint) + "?token=" + s.token + "&plain=" + Escape(s.plain) + "&_=1", server_->CaFile(), "GET",
                "", headers);
  }
  static Answer Post(const std::string& endpoint, const Signed& s, const std::string& data) {
    // Posted endpoints take token, plain and data as a URL-encoded form body.
    return Send(Url(endpoint), server_->CaFile(), "POST",
                "token=" + s.token + "&plain=" + Escape(s.plain) + "&data=" + Escape(data));
  }

  static fs::path* dir_;
  static AssistantServer* server_;
};
fs::path* PageEndpointsTest::dir_ = nullptr;
AssistantServer* PageEndpointsTest::server_ = nullptr;

TEST_F(PageEndpointsTest, SignedRequestsGetTheDemoAnswers) {
  // dapswitch, displayarea and dappic are all signed with the identifier displayarea, so the
  // identifier does not always equal the endpoint name.
  const Json::Value dapswitch = ParseJson(Get("dapswitch", Sign("displayarea")).body);
  EXPECT_EQ(dapswitch["dapswitch"].asInt(), 1);

  const Json::Value notices = ParseJson(Get("displayarea", Sign("displayarea")).body);
  ASSERT_TRUE(notices["contents"].isArray());
  ASSERT_FALSE(notices["contents"].empty());
  for (const auto& entry : notices["contents"]) {
    EXPECT_FALSE(entry["title"].asString().empty());
    // rfind(prefix, 0) == 0 is a starts-with test: every notice URL must point back at this
    // server.
    EXPECT_EQ(entry["url"].asString().rfind(server_->HttpsUrl(), 0), 0u) << entry["url"].asString();
  }
  EXPECT_EQ(ParseJson(Get("dappic", Sign("displayarea")).body)["bgpic"].asString().rfind(server_->HttpsUrl(), 0), 0u);

  const Json::Value help = ParseJson(Get("getHInfo", Sign("getHinfo")).body);
  ASSERT_TRUE(help["QAdata"].isArray());
  ASSERT_GE(help["QAdata"].size(), 2u);
  // The first answer must keep its line break through the JSON.
  EXPECT_NE(help["QAdata"][0]["answer"].asString().find('\n'), std::string::npos);

  EXPECT_EQ(ParseJson(Get("getip", Sign("zemb")).body)["ip"].asString(), "127.0.0.1");
  // GET endpoints answer but never write report files.
  EXPECT_TRUE(Reports(*dir_ / "reports").empty()) << "only posted reports are kept";
}

TEST_F(PageEndpointsTest, PostedReportsAreKeptOneFileEach) {
  // The data mixes JSON, an ampersand, quotes and a non-ASCII letter, so the stored copy shows
  // escaping both ways kept every byte.
  const std::string data = R"({"event_name":"start_app","event_data":"","device":"127.0.0.1"} & "quoted" ü)";
  const Signed s = Sign("zemb");
  // The same signed pair is used for all three posts; a repeat of it is not refused.
  for (const char* endpoint : {"behaviorlog", "deviceinfo", "collect"}) EXPECT_EQ(Post(endpoint, s, data).status, 200);
  const auto files = Reports(*dir_ / "reports");
  ASSERT_EQ(files.size(), 3u);
  std::map<std::string, int> seen;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    EXPECT_EQ(file.extension(), ".json");
    const Json::Value report = ParseJson(ReadAll(file));
    ++seen[report["endpoint"].asString()];
    // Each file name contains its endpoint. The report records the endpoint, the plain text, the
    // signature verdict and the data.
    EXPECT_NE(file.filename().string().find(report["endpoint"].asString()), std::string::npos);
    EXPECT_EQ(report["plain"].asString(), s.plain);
    EXPECT_EQ(report["signature"].asString(), "valid");
    EXPECT_EQ(report["data"].asString(), data);
  }
  // Exactly one report per endpoint, none missing and none doubled.
  EXPECT_EQ(seen, (std::map<std::string, int>{{"behaviorlog", 1}, {"collect", 1}, {"deviceinfo", 1}}));
}

TEST_F(PageEndpointsTest, BadSignaturesAreRefusedAndNothingIsKept) {
  Signed tampered = Sign("zemb");
  // The first token character becomes 'a', or 'b' if it already was 'a', so the token is wrong by
  // exactly one character.
  tampered.token[0] = tampered.token[0] == 'a' ? 'b' : 'a';
  Signed otherPlain = Sign("zemb");
  // The token still signs the original plain, but the plain sent is one second older, so the two
  // no longer match.
  otherPlain.plain = "zemb" + std::to_string(PageTimeMs() - 1000);
  // The other key is also 32 bytes long, so only its value differs from kKey.
  const Signed wrongKey = Sign("zemb", 0, "another key of thirty-two bytes!");
  // displayarea is the right identifier for other endpoints, but not for behaviorlog or getip.
  const Signed wrongIdentifier = Sign("displayarea");
  // Five minutes and five seconds off, either way: just past the window the server accepts.
  const Signed stale = Sign("zemb", -(5 * 60 * 1000 + 5000));
  const Signed future = Sign("zemb", 5 * 60 * 1000 + 5000);
  // Correctly signed, but the plain has no time after the identifier.
  Signed noTime{"zemb", PageToken(kKey, "zemb")};
  Signed missing{"", ""};
  const std::pair<const char*, Signed> cases[] = {
      {"tampered token", tampered},      {"token of another plain", otherPlain}, {"other key", wrongKey},
      {"wrong identifier", wrongIdentifier}, {"stale", stale},                   {"from the future", future},
      {"no time", noTime},               {"nothing", missing},
  };
  for (const auto& [name, s] : cases) {
    SCOPED_TRACE(name);
    // Each case is refused alike on a POST endpoint and a GET endpoint.
    EXPECT_EQ(Post("behaviorlog", s, "{}").status, 403);
    EXPECT_EQ(Get("getip", s).status, 403);
  }
  EXPECT_EQ(Get("getHInfo", Sign("zemb")).status, 403) << "getHInfo is signed as getHinfo";
  // None of the refused posts left a file behind.
  EXPECT_TRUE(Reports(*dir_ / "reports").empty());
  // Within the five minutes either way is fine.
  EXPECT_EQ(Get("getip", Sign("zemb", -4 * 60 * 1000)).status, 200);
}

TEST_F(PageEndpointsTest, OnlyTheAllowedOriginGetsCorsHeaders) {
  // The allowed origin is echoed back exactly.
  const Answer allowed = Get("getip", Sign("zemb"), {std::string("Origin: ") + kAllowed});
  EXPECT_EQ(allowed.status, 200);
  EXPECT_EQ(allowed.headers.at("access-control-allow-origin"), kAllowed);
  const Answer other = Get("getip", Sign("zemb"), {"Origin: http://127.0.0.1:4712"});
  EXPECT_EQ(other.headers.count("access-control-allow-origin"), 0u);
  // A request with no Origin header gets no CORS headers either.
  EXPECT_EQ(Get("getip", Sign("zemb")).headers.count("access-control-allow-origin"), 0u);

  // An OPTIONS request carrying Access-Control-Request-Method is a preflight; withOrigin adds the
  // Origin line under test.
  const std::vector<std::string> preflight = {"Access-Control-Request-Method: POST"};
  auto withOrigin = [&](const char* origin) {
    auto lines = preflight;
    lines.push_back(std::string("Origin: ") + origin);
    return lines;
  };
  const Answer ok = Send(Url("behaviorlog"), server_->CaFile(), "OPTIONS", "", withOrigin(kAllowed));
  // An accepted preflight is 204, naming the origin and POST as the allowed method.
  EXPECT_EQ(ok.status, 204);
  EXPECT_EQ(ok.headers.at("access-control-allow-origin"), kAllowed);
  EXPECT_EQ(ok.headers.at("access-control-allow-methods"), "POST");
  const Answer refused = Send(Url("behaviorlog"), server_->CaFile(), "OPTIONS", "", withOrigin("https://evil.example"));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.headers.count("access-control-allow-origin"), 0u);
  // An endpoint that does not exist is 404, even for the allowed origin.
  EXPECT_EQ(Send(Url("nosuch"), server_->CaFile(), "OPTIONS", "", withOrigin(kAllowed)).status, 404);
}

TEST_F(PageEndpointsTest, EachEndpointTakesItsOwnMethod) {
  // getip takes only GET and behaviorlog only POST. "token=x", or no signature at all, would be
  // 403, so the 405 shows the method is checked before the signature.
  EXPECT_EQ(Send(Url("getip"), server_->CaFile(), "POST", "token=x").status, 405);
  EXPECT_EQ(Send(Url("behaviorlog"), server_->CaFile(), "GET", "").status, 405);
}

}  // namespace
}  // namespace Kavrel::Test
