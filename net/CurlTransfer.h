// The second HTTP transport: plain libcurl transfers, tried when WinHTTP fails.
// It runs on the platform's simple URL transfers (platform/urlmon/UrlTransfer.h).
#pragma once

#include <string>
#include <string_view>

#include "net/WinHttpAgent.h"

namespace Kavrel::Network {

// GET url (UTF-8) and append the body to `body`. 0, or E_FAIL for any libcurl error
// (an HTTP error status is not one). At most 5 s to connect and 5 s in all.
HRESULT httpGetCurl(const std::string& url, std::string& body);

// GET url into the file (both in the ANSI code page; the file is a Windows path).
// What follows the last '/' of url goes out as UTF-8. Progress, then the end (3)
// or the error (1, with libcurl's code or an HTTP status of 400 or more) go to
// callback. 0 or E_FAIL (an error status fails: the file then holds the server's error
// page); at most 10 s to connect and 10 s in all.
HRESULT httpGetFileCurl(const std::string& url, const std::string& filePath, DownloadCallback callback,
                        void* context);

}  // namespace Kavrel::Network
