// The authorities trusted for TLS: the system's, plus an optional PEM file of extra
// ones (the deployment's ca_bundle). Both HTTP transports verify servers this way.
#pragma once

#include <curl/curl.h>

#include <filesystem>

namespace Kavrel::Platform {

// Extra authorities for every TLS connection from now on; an empty path: none.
// A file that cannot be read adds nothing (the system's authorities still apply).
void SetExtraTrustedAuthorities(const std::filesystem::path& pemFile);
std::filesystem::path ExtraTrustedAuthorities();

// Makes a libcurl easy handle verify peers and host names against the system's and
// the extra authorities. CURLE_OK, or libcurl's error when the handle refuses.
CURLcode ApplyTrustedAuthorities(CURL* easy);

}  // namespace Kavrel::Platform
