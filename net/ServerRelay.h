// The page's requests to the bank's assistant server, relayed by the program: the page
// sends them to its own bridge, which forwards them here. TLS is checked in one place,
// against the system's authorities and the deployment's ca_bundle, whatever browser
// shows the page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Kavrel::Network {

// The longest a relayed request may take in all (the page gives up sooner).
constexpr long kRelayTimeoutSeconds = 10;
// The largest answer passed back to the page; a larger one is refused.
constexpr std::size_t kRelayMaxAnswerBytes = 1u << 20;

// Statuses of the relay itself, as the bridge answers them.
constexpr int kRelayOk = 200;
constexpr int kRelayForbidden = 403;    // a picture outside the server
constexpr int kRelayUnknownEndpoint = 404;
constexpr int kRelayWrongMethod = 405;
constexpr int kRelayBadGateway = 502;   // no answer, an error status, a redirect, too large
constexpr int kRelayNoServer = 503;     // the deployment names no server
constexpr int kRelayTimedOut = 504;

struct RelayRequest {
  std::string_view endpoint;  // one of the page's endpoint names
  std::string_view method;    // "GET" or "POST"
  std::string_view query;     // GET: the query string, without '?', passed as it is
  std::string_view form;      // POST: the form-encoded body, passed as it is
};

struct RelayAnswer {
  int status = kRelayBadGateway;
  std::string body;         // the server's answer when status is kRelayOk
  std::string contentType;  // a picture's type, told by its first bytes; empty for the endpoints
};

// The method the endpoint takes ("GET" or "POST"), or empty when the page has no
// such endpoint.
std::string_view RelayMethod(std::string_view endpoint);

// Sends the request to serverBase + endpoint. Never follows a redirect and sends no
// cookies. Only an answer of status 2xx within kRelayMaxAnswerBytes comes back.
RelayAnswer RelayServerRequest(const std::string& serverBase, const RelayRequest& request);

// Fetches a picture the server named (the notice area's): only an https or http
// address on the server's own scheme, host and port, with the same bounds as the
// endpoints (else kRelayForbidden), and only a PNG, JPEG, GIF, WebP or BMP image,
// whose type is told by its first bytes rather than by the server (else
// kRelayBadGateway).
RelayAnswer RelayServerPicture(const std::string& serverBase, std::string_view pictureUrl);

// The picture type of `bytes` ("image/png" ...), or empty when they are none of the
// kinds above.
std::string_view PictureType(std::string_view bytes);

}  // namespace Kavrel::Network
