// For the platform's libcurl users only (WinHTTP, the simple URL transfers): libcurl's
// global set-up and the trust every transfer verifies servers with. Nothing outside
// platform/ sees libcurl.
#pragma once

#include <curl/curl.h>

namespace Kavrel::Platform {

// libcurl's global state, set up once on first use.
void EnsureCurl();

// Makes a libcurl easy handle verify peers and host names against the system's and
// the extra authorities (TlsTrust.h). CURLE_OK, or libcurl's error when the handle
// refuses.
CURLcode ApplyTrustedAuthorities(CURL* easy);

}  // namespace Kavrel::Platform
