#include "net/ServerRelay.h"

#include <cctype>
#include <span>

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

bool IsWebAddress(const std::string& url) {
  auto startsNoCase = [&url](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    return true;
  };
  return startsNoCase("https://") || startsNoCase("http://");
}

}  // namespace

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
  if (serverBase.empty() || !IsWebAddress(serverBase)) {
    answer.status = kRelayNoServer;
    return answer;
  }
  std::string url = serverBase + std::string(request.endpoint);
  if (method == "GET" && !request.query.empty()) url += "?" + std::string(request.query);

  P::UrlTransferOptions options;
  options.connectTimeoutSeconds = kRelayTimeoutSeconds;
  options.totalTimeoutSeconds = kRelayTimeoutSeconds;
  options.maxBodyBytes = static_cast<std::int64_t>(kRelayMaxAnswerBytes);
  options.followRedirects = false;
  // The page's requests come in bursts to one server: each bridge thread keeps its
  // connection rather than paying for a new TLS handshake and authority load each time.
  options.reuseConnection = true;
  std::string body;
  const P::UrlTransferResult result = method == "POST"
                                          ? P::UrlPostFormToString(url, std::string(request.form), options, body)
                                          : P::UrlGetToString(url, options, body);
  // The endpoint's name only: the query and form carry the signature and the reports.
  KAVREL_TRACE(http, "relay %s %s: transport %d, status %ld, %zu bytes", std::string(method).c_str(),
               std::string(request.endpoint).c_str(), result.transportError, result.status, body.size());
  if (result.transportError == kCurlTimedOut) {
    answer.status = kRelayTimedOut;
  } else if (result.transportError == 0 && result.status >= 200 && result.status < 300) {
    answer.status = kRelayOk;
    answer.body = std::move(body);
  } else {
    answer.status = kRelayBadGateway;
  }
  return answer;
}

}  // namespace Kavrel::Network
