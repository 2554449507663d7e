// Simple blocking transfers of one URL, in the manner of urlmon's URLDownloadToFile:
// GET into memory or into a file of the emulated computer, with progress. The second
// HTTP transport of the program runs on these when WinHTTP fails.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

struct UrlTransferOptions {
  std::string userAgentHeader;  // a whole header line ("User-Agent: ..."); empty: none
  long connectTimeoutSeconds = 10;
  long totalTimeoutSeconds = 10;  // 0: none
  // Fails when no body byte arrives for this long; 0: no such limit.
  long stallSeconds = 0;
  // UrlGetToString only: fails (kUrlTransferTooLarge) when the body, announced or
  // received, outgrows this many bytes, and stops reading there; 0: no limit.
  std::int64_t maxBodyBytes = 0;
  // Only http and https: an address from outside must never name a local file or
  // another protocol. Redirects are limited to http and https whatever this says,
  // and never lead from https to anything else.
  bool webOnly = true;
  // False: a redirect is not followed; its 3xx status is the result.
  bool followRedirects = true;
  // True: the connection stays open for a later transfer with this option (a few are
  // kept, whichever thread made them); a peer is verified on every new connection, and
  // a connection is reused only under the same trust settings.
  bool reuseConnection = false;
};

struct UrlTransferResult {
  // 0 when the exchange completed (whatever its status), else the transport's own
  // error number (never 0); kUrlTransferWriteError when the file could not be written.
  int transportError = 0;
  long status = 0;           // the HTTP status of a completed exchange
  std::int64_t received = 0;   // body bytes received
  std::int64_t announced = 0;  // the announced length, 0 when unknown
};

// The transport error of a failed write into the target file.
constexpr int kUrlTransferWriteError = 23;
// The body outgrew UrlTransferOptions::maxBodyBytes.
constexpr int kUrlTransferTooLarge = 63;
// The target file could not be created: nothing was requested.
constexpr int kUrlTransferFileNotCreated = -1;

// Called while bytes arrive, with the bytes received so far and the announced length.
using UrlTransferProgress = std::function<void(std::int64_t received, std::int64_t announced)>;

// GET url (as given, already encoded) and append the body to `body`.
UrlTransferResult UrlGetToString(const std::string& url, const UrlTransferOptions& options, std::string& body);

// POST `form` (application/x-www-form-urlencoded, sent as it is) to url and append
// the answer's body to `body`; as UrlGetToString otherwise.
UrlTransferResult UrlPostFormToString(const std::string& url, const std::string& form,
                                      const UrlTransferOptions& options, std::string& body);

// GET url into the file at the Windows path (created or truncated through the file
// layer, so it lands where every other writer of that path would put it). A file that
// cannot be created gives transportError kUrlTransferFileNotCreated and no request.
UrlTransferResult UrlGetToFile(const std::string& url, WStringView filePath, const UrlTransferOptions& options,
                               const UrlTransferProgress& progress);

}  // namespace Kavrel::Platform
