#include "net/CurlTransfer.h"

#include "platform/kernel/Text.h"
#include "platform/urlmon/UrlTransfer.h"

namespace Kavrel::Network {
namespace P = Platform;

namespace {

constexpr const char* kUserAgentHeader =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko";

// The file part (after the last '/') goes out as UTF-8, the rest as it is.
std::string RequestUrl(const std::string& url) {
  const std::size_t slash = url.rfind('/');
  const std::size_t split = slash == std::string::npos ? 0 : slash + 1;
  return url.substr(0, split) + P::Cp936ToUtf8(url.substr(split));
}

P::UrlTransferOptions Options(long connectSeconds, bool webOnly) {
  P::UrlTransferOptions options;
  options.userAgentHeader = kUserAgentHeader;
  options.connectTimeoutSeconds = connectSeconds;
  options.webOnly = webOnly;
  return options;
}

}  // namespace

HRESULT httpGetCurl(const std::string& url, std::string& body) {
  P::UrlTransferOptions options = Options(5, false);
  options.totalTimeoutSeconds = 5;
  options.maxBodyBytes = static_cast<std::int64_t>(kMaxDocumentBytes);
  const std::size_t before = body.size();
  const P::UrlTransferResult result = P::UrlGetToString(url, options, body);
  // An error status answers with an error page, not the document asked for.
  if (result.transportError == 0 && result.status < 400) return P::S_OK;
  body.resize(before);
  return P::E_FAIL;
}

namespace {

// A large download over a slow line may take any time as long as bytes keep coming.
P::UrlTransferOptions FileOptions() {
  P::UrlTransferOptions options = Options(10, true);
  options.totalTimeoutSeconds = 0;
  options.stallSeconds = kFileStallSeconds;
  return options;
}

}  // namespace

HRESULT httpGetFileCurl(const std::string& url, const std::string& filePath, DownloadCallback callback,
                        void* context) {
  // The URL comes from the server's check list: only http and https, never a local
  // file or another protocol it might name.
  const P::UrlTransferResult result = P::UrlGetToFile(
      RequestUrl(url), P::Cp936ToUtf16(filePath), FileOptions(),
      [&](std::int64_t received, std::int64_t announced) {
        if (callback) callback(context, DOWNLOAD_PROGRESS, received, announced);
      });
  // A file that cannot be created is reported by the result alone.
  if (result.transportError == P::kUrlTransferFileNotCreated) return P::E_FAIL;
  // An error status leaves the server's error page in the file, but the download has
  // failed: the callers install or replace program files with what they downloaded.
  const bool errorStatus = result.transportError == 0 && result.status >= 400;
  if (callback) {
    if (errorStatus) {
      callback(context, DOWNLOAD_HTTP_ERROR, result.status, result.announced);
    } else if (result.transportError != 0) {
      callback(context, DOWNLOAD_HTTP_ERROR, result.transportError, result.announced);
    } else {
      callback(context, DOWNLOAD_FINISHED, result.received, result.announced);
    }
  }
  return result.transportError == 0 && !errorStatus ? P::S_OK : P::E_FAIL;
}

}  // namespace Kavrel::Network
