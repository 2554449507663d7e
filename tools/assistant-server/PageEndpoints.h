// The page's endpoints under /Assistant_Manage_Pelcor/: notices, the notice picture,
// help, the caller's address, and the reports the page posts. Every request must be
// signed (PageSignature.h); the reports are kept in a folder (ReportStore.h). Only the
// allowed origins get CORS headers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "HttpResponse.h"
#include "ReportStore.h"

namespace AssistantServer {

struct PageEndpoint {
  std::string_view name;        // after /Assistant_Manage_Pelcor/
  std::string_view method;      // "GET" or "POST"
  std::string_view identifier;  // what the signed plain text starts with
};

// The endpoint of that name, or null.
const PageEndpoint* FindPageEndpoint(std::string_view name);

struct PageSettings {
  std::string tokenKey;                     // empty: every signed request is refused
  std::filesystem::path reportDir;          // empty: reports are not kept
  std::vector<std::string> allowedOrigins;  // exact "scheme://host[:port]"
};

class PageEndpoints {
 public:
  explicit PageEndpoints(PageSettings settings);

  // A request to endpoint `endpoint` (its method already matched).
  HttpResponse Answer(const HttpRequest& request, const PageEndpoint& endpoint);
  // OPTIONS: 204 with the CORS headers for an allowed origin, else 403.
  HttpResponse Preflight(const HttpRequest& request, const PageEndpoint* endpoint) const;

 private:
  bool AllowedOrigin(const HttpRequest& request) const;
  void AddCors(const HttpRequest& request, HttpResponse& response) const;

  PageSettings settings_;
  ReportStore reports_;
};

// The key given by --token-key-file: the value of a "token_key=" line (as in
// deployment.ini), else the file's first line. False when the file cannot be read or
// holds no key.
bool ReadTokenKeyFile(const std::filesystem::path& file, std::string& key, std::string& error);

}  // namespace AssistantServer
