// The second HTTP transport: plain libcurl transfers, tried when WinHTTP fails.
// It runs on the platform's simple URL transfers (platform/urlmon/UrlTransfer.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "net/WinHttpAgent.h"

namespace Kavrel::Network {

// The largest body httpGetCurl accepts (the check list is far smaller).
constexpr std::size_t kMaxDocumentBytes = 64u << 20;
// How long httpGetFileCurl waits for the next byte before it gives up.
constexpr long kFileStallSeconds = 30;

// GET url (UTF-8) and append the body to `body`. 0, or E_FAIL for any libcurl error,
// an HTTP error status (400 or more) or a body beyond kMaxDocumentBytes; body is then
// as it was. Redirects stay on http and https, and on https once there. At most 5 s to
// connect and 5 s in all.
HRESULT httpGetCurl(const std::string& url, std::string& body);

// GET url into the file (both in the ANSI code page; the file is a Windows path).
// What follows the last '/' of url goes out as UTF-8. Progress, then the end (3)
// or the error (1, with libcurl's code or an HTTP status of 400 or more) go to
// callback. 0 or E_FAIL (an error status fails: the file then holds the server's error
// page); redirects as for httpGetCurl. At most 10 s to connect; then the download
// takes as long as it needs but fails after kFileStallSeconds without a byte.
HRESULT httpGetFileCurl(const std::string& url, const std::string& filePath, DownloadCallback callback,
                        void* context);

}  // namespace Kavrel::Network
