#include "net/ServerRelay.h"

#include <algorithm>
#include <span>

#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/urlmon/UrlTransfer.h"

namespace Kavrel::Network {
namespace P = Platform;

namespace {

struct Endpoint {
  std::string_view name;
  std::string_view method;
};

constexpr Endpoint kEndpoints[] = {
    {"dapswitch", "GET"},    {"displayarea", "GET"}, {"dappic", "GET"},     {"getHInfo", "GET"},
    {"getip", "GET"},        {"behaviorlog", "POST"}, {"deviceinfo", "POST"}, {"collect", "POST"},
};

constexpr int kCurlTimedOut = 28;  // CURLE_OPERATION_TIMEDOUT

bool IsWebAddress(std::string_view url) {
  return P::StartsWithNoCase(url, "https://") || P::StartsWithNoCase(url, "http://");
}

// "scheme://authority/" of a web address, or empty when it has no path after the
// authority.
std::string OriginWithSlash(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  const std::size_t slash = url.find('/', scheme + 3);
  if (slash == std::string::npos || slash == scheme + 3) return {};
  return url.substr(0, slash + 1);
}

P::UrlTransferOptions RelayOptions() {
  P::UrlTransferOptions options;
  options.connectTimeoutSeconds = kRelayTimeoutSeconds;
  options.totalTimeoutSeconds = kRelayTimeoutSeconds;
  options.maxBodyBytes = static_cast<std::int64_t>(kRelayMaxAnswerBytes);
  options.followRedirects = false;
  // The page's requests come in bursts to one server: each bridge thread keeps its
  // connection rather than paying for a new TLS handshake and authority load each time.
  options.reuseConnection = true;
  return options;
}

void SetStatus(const P::UrlTransferResult& result, RelayAnswer& answer) {
  if (result.transportError == kCurlTimedOut)
    answer.status = kRelayTimedOut;
  else if (result.transportError == 0 && result.status >= 200 && result.status < 300)
    answer.status = kRelayOk;
  else
    answer.status = kRelayBadGateway;
}

}  // namespace

std::string_view PictureType(std::string_view bytes) {
  const auto startsWith = [bytes](std::string_view magic, std::size_t at = 0) {
    return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
  };
  if (startsWith("\x89PNG\r\n\x1a\n")) return "image/png";
  if (startsWith("\xff\xd8\xff")) return "image/jpeg";
  if (startsWith("GIF87a") || startsWith("GIF89a")) return "image/gif";
  if (startsWith("RIFF") && startsWith("WEBP", 8)) return "image/webp";
  if (startsWith("BM") && bytes.size() > 26) return "image/bmp";
  return {};
}

std::string_view RelayMethod(std::string_view endpoint) {
  for (const Endpoint& e : std::span(kEndpoints))
    if (e.name == endpoint) return e.method;
  return {};
}

RelayAnswer RelayServerRequest(const std::string& serverBase, const RelayRequest& request) {
  RelayAnswer answer;
  const std::string_view method = RelayMethod(request.endpoint);
  if (method.empty()) {
    answer.status = kRelayUnknownEndpoint;
    return answer;
  }
  if (method != request.method) {
    answer.status = kRelayWrongMethod;
    return answer;
  }
  if (!IsWebAddress(serverBase)) {
    answer.status = kRelayNoServer;
    return answer;
  }
  std::string url = serverBase + std::string(request.endpoint);
  if (method == "GET" && !request.query.empty()) url += "?" + std::string(request.query);

  const P::UrlTransferOptions options = RelayOptions();
  std::string body;
  const P::UrlTransferResult result = method == "POST"
                                          ? P::UrlPostFormToString(url, std::string(request.form), options, body)
                                          : P::UrlGetToString(url, options, body);
  // The endpoint's name only: the query and form carry the signature and the reports.
  KAVREL_TRACE(http, "relay %s %s: transport %d, status %ld, %zu bytes", std::string(method).c_str(),
               std::string(request.endpoint).c_str(), result.transportError, result.status, body.size());
  SetStatus(result, answer);
  if (answer.status == kRelayOk) answer.body = std::move(body);
  return answer;
}

RelayAnswer RelayServerPicture(const std::string& serverBase, std::string_view pictureUrl) {
  RelayAnswer answer;
  if (!IsWebAddress(serverBase)) {
    answer.status = kRelayNoServer;
    return answer;
  }
  // The origin is compared with its closing slash, so that "https://bank:443@elsewhere/"
  // or "https://bank.example.other/" never pass for "https://bank/". No control
  // characters or spaces: the address goes to the transfer as it is.
  const std::string origin = OriginWithSlash(serverBase);
  const bool plain = std::all_of(pictureUrl.begin(), pictureUrl.end(),
                                 [](char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7f; });
  if (origin.empty() || !plain || pictureUrl.size() <= origin.size() || !P::StartsWithNoCase(pictureUrl, origin)) {
    answer.status = kRelayForbidden;
    return answer;
  }
  std::string body;
  const P::UrlTransferResult result = P::UrlGetToString(std::string(pictureUrl), RelayOptions(), body);
  KAVREL_TRACE(http, "relay picture: transport %d, status %ld, %zu bytes", result.transportError, result.status,
               body.size());
  SetStatus(result, answer);
  if (answer.status != kRelayOk) return answer;
  answer.contentType = std::string(PictureType(body));
  if (answer.contentType.empty()) {
    answer.status = kRelayBadGateway;
    return answer;
  }
  answer.body = std::move(body);
  return answer;
}

}  // namespace Kavrel::Network
