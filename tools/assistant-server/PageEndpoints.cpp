/*
 * Answers the page's signed endpoints with canned JSON and keeps the reports that POST endpoints
 * carry. FindPageEndpoint looks a name up in a fixed table giving each endpoint its method and the
 * identifier its signed plain must start with; the caller then passes that entry to Answer, or to
 * Preflight for OPTIONS. Answer takes token and plain from the query (GET) or the form body
 * (POST), checks them against the token key and the wall clock, stores a POST's report and adds
 * CORS headers for an allowed origin.
 */
#include "PageEndpoints.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <span>

#include "PageSignature.h"
#include "Routes.h"

namespace AssistantServer {
namespace {

// Names are distinct, so FindPageEndpoint's first match is the only one. Several names share an
// identifier, so a token and plain valid for one name of a group pass on the others too.
constexpr PageEndpoint kEndpoints[] = {
    {"dapswitch", "GET", "displayarea"}, {"displayarea", "GET", "displayarea"}, {"dappic", "GET", "displayarea"},
    {"getHInfo", "GET", "getHinfo"},     {"getip", "GET", "zemb"},              {"behaviorlog", "POST", "zemb"},
    {"deviceinfo", "POST", "zemb"},      {"collect", "POST", "zemb"},
};

// Wall-clock time, not a steady clock: the sender stamps plain with its own milliseconds since
// 1970, and only the same clock can be compared with that.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

HttpResponse Json(std::string text) {
  HttpResponse response;
  response.contentType = "application/json; charset=utf-8";
  response.headers.emplace_back("Cache-Control", "no-store");
  response.body = MakeTextBody(std::move(text));
  return response;
}

// The demo's own address as the client reached it, for the links it hands out.
std::string OwnBase(const HttpRequest& request) {
  const std::string* host = request.Header("host");
  const bool usable = host && !host->empty() && host->find_first_of("/\\\"<> ") == std::string::npos;
  return std::string(request.transport == Transport::Https ? "https://" : "http://") +
         (usable ? *host : std::string("127.0.0.1"));
}

std::string DemoAnswer(const HttpRequest& request, std::string_view endpoint) {
  const std::string base = OwnBase(request);
  // Chosen by name; the three POST names have no case of their own and fall through to the plain
  // ok answer.
  if (endpoint == "dapswitch") return "{\"dapswitch\": 1}\n";
  if (endpoint == "displayarea")
    return "{\"contents\": [{\"title\": " + JsonString("网银助手新版发布") +
           ", \"url\": " + JsonString(base + "/files/site/question.html") + "}, {\"title\": " +
           JsonString("证书更新提醒") + ", \"url\": " + JsonString(base + "/files/site/certupdate.html") + "}]}\n";
  if (endpoint == "dappic") return "{\"bgpic\": " + JsonString(base + "/files/site/notice.png") + "}\n";
  if (endpoint == "getHInfo")
    return "{\"QAdata\": [{\"question\": " + JsonString("插入UKey后助手没有反应怎么办？") +
           ", \"answer\": " + JsonString("请拔下UKey后重新插入。\n仍无反应时，请在“UKey检测”中点击“重新检测”。") +
           "}, {\"question\": " + JsonString("检测结果提示不符合安全要求怎么办？") +
           ", \"answer\": " + JsonString("点击“一键修复”。\n修复后请重新启动浏览器。") + "}, {\"question\": " +
           JsonString("如何下载手机银行？") + ", \"answer\": " +
           JsonString("在“常见问题”中点击“下载手机APP”。") + "}]}\n";
  if (endpoint == "getip") return "{\"ip\": " + JsonString(request.peer.empty() ? "0.0.0.0" : request.peer) + "}\n";
  return "{\"result\": \"ok\"}\n";
}

}  // namespace

const PageEndpoint* FindPageEndpoint(std::string_view name) {
  for (const PageEndpoint& endpoint : std::span(kEndpoints))
    if (endpoint.name == name) return &endpoint;
  return nullptr;
}

PageEndpoints::PageEndpoints(PageSettings settings)
    : settings_(std::move(settings)), reports_(settings_.reportDir) {}

bool PageEndpoints::AllowedOrigin(const HttpRequest& request) const {
  const std::string* origin = request.Header("origin");
  if (!origin) return false;
  for (const std::string& allowed : settings_.allowedOrigins)
    if (*origin == allowed) return true;
  return false;
}

void PageEndpoints::AddCors(const HttpRequest& request, HttpResponse& response) const {
  response.headers.emplace_back("Vary", "Origin");
  // Header("origin") cannot be null here, since AllowedOrigin returned true only after finding it.
  // Vary: Origin is sent even without a match because the answer differs by origin.
  if (AllowedOrigin(request)) response.headers.emplace_back("Access-Control-Allow-Origin", *request.Header("origin"));
}

HttpResponse PageEndpoints::Answer(const HttpRequest& request, const PageEndpoint& endpoint) {
  NameValues form;
  // GET reads its fields from the query; POST reads them only from the form body, so a POST's
  // query is ignored. A body that does not parse gets 400 before any signature check and without
  // CORS headers.
  const NameValues* fields = &request.query;
  if (endpoint.method == "POST") {
    if (!ParseFormFields(request.body, form)) return TextResponse(400, "malformed form\n");
    fields = &form;
  }
  // The first field of a name wins; an absent one is an empty view, which CheckSignature reports
  // as Missing. The views point into `fields`, which outlives every use here.
  auto field = [fields](std::string_view name) {
    for (const auto& [n, v] : *fields)
      if (n == name) return std::string_view(v);
    return std::string_view();
  };
  const SignatureCheck check =
      CheckSignature(settings_.tokenKey, endpoint.identifier, field("token"), field("plain"), NowMs());
  HttpResponse response;
  if (check != SignatureCheck::Valid) {
    std::fprintf(stderr, "assistant-server: %s refused: %s\n", std::string(endpoint.name).c_str(),
                 SignatureCheckName(check));
    response = TextResponse(403, std::string("signature refused: ") + SignatureCheckName(check) + "\n");
  } else if (endpoint.method == "POST") {
    std::string error;
    // Reports are stored only after the signature is valid, and the page gets its JSON only when
    // storing succeeded.
    if (reports_.Store(endpoint.name, field("plain"), field("data"), error)) {
      response = Json(DemoAnswer(request, endpoint.name));
    } else {
      std::fprintf(stderr, "assistant-server: %s\n", error.c_str());
      response = TextResponse(500, "report not kept\n");
    }
  } else {
    response = Json(DemoAnswer(request, endpoint.name));
  }
  AddCors(request, response);
  return response;
}

HttpResponse PageEndpoints::Preflight(const HttpRequest& request, const PageEndpoint* endpoint) const {
  if (!endpoint) return TextResponse(404, "no such endpoint\n");
  if (!AllowedOrigin(request)) return TextResponse(403, "origin not allowed\n");
  HttpResponse response;
  response.status = 204;
  AddCors(request, response);
  response.headers.emplace_back("Access-Control-Allow-Methods", std::string(endpoint->method));
  response.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
  response.headers.emplace_back("Access-Control-Max-Age", "600");
  return response;
}

bool ReadTokenKeyFile(const std::filesystem::path& file, std::string& key, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot read " + file.string();
    return false;
  }
  std::string line;
  std::string first;
  bool haveFirst = false;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (!haveFirst) {
      first = line;
      haveFirst = true;
    }
    if (line.starts_with("token_key=")) {
      key = line.substr(sizeof("token_key=") - 1);
      break;
    }
  }
  // Without a usable token_key= value the first line is the key, unless it holds '=' and so looks
  // like a setting. Example: "abc" gives "abc"; "[main]" then "token_key=k1" gives "k1"; "mode=x"
  // alone gives no key and false.
  if (key.empty()) key = first.find('=') == std::string::npos ? first : std::string();
  if (key.empty()) {
    error = "no token key in " + file.string();
    return false;
  }
  return true;
}

}  // namespace AssistantServer
