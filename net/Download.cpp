#include "net/Download.h"

#include <limits>

#include "net/AssistantHttp.h"
#include "net/CurlTransfer.h"
#include "platform/kernel/Text.h"

namespace Kavrel::Network {
namespace P = Platform;

namespace {

// GetHttpFile's four arguments, the context of both transports' callbacks.
struct DownloadContext {
  WString url;
  WString file;
  DownloadNotifyFunction notify;
  void* userData;
};

std::int32_t Percent(std::int64_t done, std::int64_t total) {
  if (total == 0) return 0;
  const double percent = static_cast<double>(done) * 1.0 / static_cast<double>(total) * 100.0;
  // Truncated toward zero, kept inside the field's range for lying servers.
  if (percent >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (percent <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(percent);
}

// Turns either transport's callback into one DownloadProgress record. Never cancels.
bool NotifyAdapter(void* context, int status, std::int64_t value, std::int64_t total) {
  auto* download = static_cast<DownloadContext*>(context);
  if (!download) return true;
  DownloadProgress record;
  if (status == DOWNLOAD_PROGRESS || status == DOWNLOAD_FINISHED) {
    record.done = value;
    record.percent = Percent(value, total);
    record.ok = true;
  }
  record.total = total;
  record.url = download->url.c_str();
  record.file = download->file.c_str();
  record.userData = download->userData;
  if (download->notify) download->notify(&record);
  return true;
}

}  // namespace

HRESULT GetHttp(WStringView url, std::string& body) {
  const HRESULT result = TheAssistantHttp().httpGetDocument(url, kMaxDocumentBytes, body);
  if (P::FAILED(result)) return httpGetCurl(P::Utf16ToUtf8(url), body);
  return result;
}

HRESULT GetHttpFile(WStringView url, WStringView filePath, DownloadNotifyFunction notify, void* userData) {
  DownloadContext context{WString(url), WString(filePath), notify, userData};
  const HRESULT result = TheAssistantHttp().httpGetFile(url, filePath, &NotifyAdapter, &context);
  if (P::FAILED(result))
    return httpGetFileCurl(P::Utf16ToCp936(url), P::Utf16ToCp936(filePath), &NotifyAdapter, &context);
  return result;
}

}  // namespace Kavrel::Network
