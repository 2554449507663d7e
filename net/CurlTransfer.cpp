// The option calls follow one fixed order; libcurl's older progress interface is
// used on purpose (sizes as doubles).
#define CURL_DISABLE_DEPRECATION 1
#include "net/CurlTransfer.h"

#include <curl/curl.h>

#include <cstdio>

#include "platform/Text.h"
#include "platform/TlsTrust.h"
#include "platform/WinPath.h"

namespace Kavrel::Network {
namespace P = Platform;

namespace {

constexpr const char* kUserAgentHeader =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko";

struct ProgressRecord {
  DownloadCallback callback = nullptr;
  void* context = nullptr;
  double received = 0.0;
  double announced = 0.0;
};

std::size_t StringWriter(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

std::size_t FileWriter(char* data, std::size_t size, std::size_t count, void* file) {
  if (!file) return 0;
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file));
}

int ProgressFunction(void* self, double downloadTotal, double downloadNow, double, double) {
  auto* record = static_cast<ProgressRecord*>(self);
  record->announced = downloadTotal;
  record->received = downloadNow;
  if (record->callback)
    record->callback(record->context, DOWNLOAD_PROGRESS, static_cast<std::int64_t>(downloadNow),
                     static_cast<std::int64_t>(downloadTotal));
  return 0;
}

// The file part (after the last '/') goes out as UTF-8, the rest as it is.
std::string RequestUrl(const std::string& url) {
  const std::size_t slash = url.rfind('/');
  const std::size_t split = slash == std::string::npos ? 0 : slash + 1;
  return url.substr(0, split) + P::Cp936ToUtf8(url.substr(split));
}

}  // namespace

HRESULT httpGetCurl(const std::string& url, std::string& body) {
  CURL* curl = curl_easy_init();
  if (!curl) return P::E_FAIL;
  curl_slist* headers = curl_slist_append(nullptr, kUserAgentHeader);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_HEADER, 0L);
  curl_easy_setopt(curl, CURLOPT_IPRESOLVE, 0L);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &StringWriter);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
  // Peer and host checks stay on; the deployment's authorities join the system's.
  P::ApplyTrustedAuthorities(curl);
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  return code == CURLE_OK ? P::S_OK : P::E_FAIL;
}

HRESULT httpGetFileCurl(const std::string& url, const std::string& filePath, DownloadCallback callback,
                        void* context) {
  const std::filesystem::path hostPath = P::ToHostPath(P::Cp936ToUtf16(filePath));
  std::FILE* file = hostPath.empty() ? nullptr : std::fopen(hostPath.c_str(), "wb");
  if (!file) return P::E_FAIL;
  CURL* curl = curl_easy_init();
  if (!curl) {
    std::fclose(file);
    return P::E_FAIL;
  }
  ProgressRecord progress;
  progress.callback = callback;
  progress.context = context;
  curl_slist* headers = curl_slist_append(nullptr, kUserAgentHeader);
  const std::string requestUrl = RequestUrl(url);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_IPRESOLVE, 0L);
  curl_easy_setopt(curl, CURLOPT_HEADER, 0L);
  curl_easy_setopt(curl, CURLOPT_URL, requestUrl.c_str());
  // The URL comes from the server's check list: only http and https, never a local
  // file or another protocol it might name.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &FileWriter);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_PROGRESSFUNCTION, &ProgressFunction);
  curl_easy_setopt(curl, CURLOPT_PROGRESSDATA, &progress);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  P::ApplyTrustedAuthorities(curl);
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  if (code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  // The last buffered bytes reach the disk only here: a failure is a write error.
  if (std::fclose(file) != 0 && code == CURLE_OK) code = CURLE_WRITE_ERROR;
  // An error status leaves the server's error page in the file, but the download has
  // failed: the callers install or replace program files with what they downloaded.
  const bool errorStatus = code == CURLE_OK && status >= 400;
  if (callback) {
    if (errorStatus) {
      callback(context, DOWNLOAD_HTTP_ERROR, status, static_cast<std::int64_t>(progress.announced));
    } else if (code != CURLE_OK) {
      callback(context, DOWNLOAD_HTTP_ERROR, code, static_cast<std::int64_t>(progress.announced));
    } else {
      callback(context, DOWNLOAD_FINISHED, static_cast<std::int64_t>(progress.received),
               static_cast<std::int64_t>(progress.announced));
    }
  }
  return code == CURLE_OK && !errorStatus ? P::S_OK : P::E_FAIL;
}

}  // namespace Kavrel::Network
