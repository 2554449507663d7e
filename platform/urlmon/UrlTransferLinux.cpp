#include "platform/urlmon/UrlTransfer.h"

#include <curl/curl.h>
#include <strings.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/kernel/File.h"
#include "platform/kernel/Handles.h"
#include "platform/winhttp/CurlTrustLinux.h"
#include "platform/winhttp/TlsTrust.h"

namespace Kavrel::Platform {
namespace {

static_assert(kUrlTransferTooLarge == CURLE_FILESIZE_EXCEEDED);

struct FileSink {
  HANDLE file = INVALID_HANDLE_VALUE;
  bool failed = false;
};

struct ProgressRecord {
  const UrlTransferProgress* progress = nullptr;
  curl_off_t received = 0;
  curl_off_t announced = 0;
};

struct StringSink {
  std::string* body = nullptr;
  std::size_t room = 0;  // bytes still allowed; SIZE_MAX without a limit
  bool tooLarge = false;
};

std::size_t StringWriter(char* data, std::size_t size, std::size_t count, void* out) {
  auto* sink = static_cast<StringSink*>(out);
  const std::size_t bytes = size * count;
  if (bytes > sink->room) {
    sink->tooLarge = true;
    return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
  }
  sink->room -= bytes;
  sink->body->append(data, bytes);
  return bytes;
}

bool IsHttps(const char* url) { return url != nullptr && strncasecmp(url, "https:", 6) == 0; }

std::size_t FileWriter(char* data, std::size_t size, std::size_t count, void* out) {
  auto* sink = static_cast<FileSink*>(out);
  const std::size_t bytes = size * count;
  DWORD written = 0;
  if (!WriteFile(sink->file, data, static_cast<DWORD>(bytes), &written, nullptr) || written != bytes) {
    sink->failed = true;
    return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
  }
  return bytes;
}

int ProgressFunction(void* self, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t, curl_off_t) {
  auto* record = static_cast<ProgressRecord*>(self);
  record->announced = downloadTotal;
  record->received = downloadNow;
  if (*record->progress) (*record->progress)(downloadNow, downloadTotal);
  return 0;
}

// Idle handles of transfers that reuse their connections: a handle keeps its open
// connections, so the next transfer to the same server skips the TCP and TLS set-up
// (and the loading of the authorities that comes with each new TLS context). Each is
// kept with the extra authorities its connections were verified with, and used again
// only while those are still the ones trusted.
constexpr std::size_t kIdleHandles = 4;

struct IdleHandle {
  CURL* curl;
  std::filesystem::path trust;
};

std::mutex g_idleLock;

std::vector<IdleHandle>& IdleHandles() {
  static auto* idle = new std::vector<IdleHandle>();  // never destroyed: see TlsTrustLinux.cpp
  return *idle;
}

// An idle handle verified under `trust`, else a new one; handles kept under other
// authorities are closed.
CURL* TakeHandle(const std::filesystem::path& trust) {
  std::vector<CURL*> stale;
  CURL* curl = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_idleLock);
    auto& idle = IdleHandles();
    while (!idle.empty() && !curl) {
      IdleHandle last = idle.back();
      idle.pop_back();
      if (last.trust == trust) curl = last.curl;
      else stale.push_back(last.curl);
    }
  }
  for (CURL* old : stale) curl_easy_cleanup(old);
  if (!curl) return curl_easy_init();
  curl_easy_reset(curl);  // keeps its connections and caches, not its options
  return curl;
}

void GiveBackHandle(CURL* curl, const std::filesystem::path& trust) {
  {
    std::lock_guard<std::mutex> lock(g_idleLock);
    if (IdleHandles().size() < kIdleHandles) {
      IdleHandles().push_back({curl, trust});
      return;
    }
  }
  curl_easy_cleanup(curl);
}

// One easy handle with the options both transfers share, in one fixed order.
struct Transfer {
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  bool lastHopSecure = false;  // the scheme of the request that went out last

  // Before each request, the redirected ones included: once a hop was https, every
  // later one must be too (libcurl's redirect protocols only know the first URL).
  static int CheckHop(void* self, char*, char*, int, int) {
    auto* transfer = static_cast<Transfer*>(self);
    char* current = nullptr;
    curl_easy_getinfo(transfer->curl, CURLINFO_EFFECTIVE_URL, &current);
    const bool secure = IsHttps(current);
    if (transfer->lastHopSecure && !secure) return CURL_PREREQFUNC_ABORT;
    transfer->lastHopSecure = secure;
    return CURL_PREREQFUNC_OK;
  }

  bool reused = false;
  std::filesystem::path trust;  // of a reused handle: the extra authorities when taken

  Transfer(const std::string& url, const UrlTransferOptions& options) : reused(options.reuseConnection) {
    EnsureCurl();
    if (reused) trust = ExtraTrustedAuthorities();
    curl = reused ? TakeHandle(trust) : curl_easy_init();
    if (!curl) return;
    if (!options.userAgentHeader.empty()) headers = curl_slist_append(nullptr, options.userAgentHeader.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HEADER, 0L);
    curl_easy_setopt(curl, CURLOPT_IPRESOLVE, 0L);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (options.webOnly) curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.followRedirects ? 1L : 0L);
    // A redirect never leaves http and https, nor https once there.
    lastHopSecure = IsHttps(url.c_str());
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, lastHopSecure ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &Transfer::CheckHop);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, options.totalTimeoutSeconds);
    if (options.stallSeconds > 0) {
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.stallSeconds);
    }
    // Peer and host checks stay on; the deployment's authorities join the system's.
    ApplyTrustedAuthorities(curl);
  }
  ~Transfer() {
    if (curl && reused) GiveBackHandle(curl, trust);
    else if (curl) curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  UrlTransferResult Perform() {
    UrlTransferResult result;
    const CURLcode code = curl_easy_perform(curl);
    result.transportError = static_cast<int>(code);
    if (code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    return result;
  }
};

UrlTransferResult NoHandle() {
  UrlTransferResult result;
  result.transportError = CURLE_FAILED_INIT;
  return result;
}

// Reads the answer into `body`, bounded by options.maxBodyBytes.
UrlTransferResult PerformToString(Transfer& transfer, const UrlTransferOptions& options, std::string& body) {
  const std::size_t before = body.size();
  StringSink sink;
  sink.body = &body;
  sink.room = SIZE_MAX;
  if (options.maxBodyBytes > 0) {
    sink.room = static_cast<std::size_t>(options.maxBodyBytes);
    // A longer announced length fails before the body.
    curl_easy_setopt(transfer.curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBodyBytes));
  }
  curl_easy_setopt(transfer.curl, CURLOPT_WRITEFUNCTION, &StringWriter);
  curl_easy_setopt(transfer.curl, CURLOPT_WRITEDATA, &sink);
  UrlTransferResult result = transfer.Perform();
  if (sink.tooLarge || result.transportError == CURLE_FILESIZE_EXCEEDED) result.transportError = kUrlTransferTooLarge;
  result.received = static_cast<std::int64_t>(body.size() - before);
  return result;
}

}  // namespace

UrlTransferResult UrlGetToString(const std::string& url, const UrlTransferOptions& options, std::string& body) {
  Transfer transfer(url, options);
  if (!transfer.curl) return NoHandle();
  return PerformToString(transfer, options, body);
}

UrlTransferResult UrlPostFormToString(const std::string& url, const std::string& form,
                                      const UrlTransferOptions& options, std::string& body) {
  Transfer transfer(url, options);
  if (!transfer.curl) return NoHandle();
  // libcurl sends the form with "Content-Type: application/x-www-form-urlencoded".
  curl_easy_setopt(transfer.curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
  curl_easy_setopt(transfer.curl, CURLOPT_COPYPOSTFIELDS, form.c_str());
  return PerformToString(transfer, options, body);
}

UrlTransferResult UrlGetToFile(const std::string& url, WStringView filePath, const UrlTransferOptions& options,
                               const UrlTransferProgress& progress) {
  const WString path(filePath);
  FileSink sink;
  sink.file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  UrlTransferResult result;
  if (sink.file == INVALID_HANDLE_VALUE) {
    result.transportError = kUrlTransferFileNotCreated;
    return result;
  }
  {
    Transfer transfer(url, options);
    if (!transfer.curl) {
      CloseHandle(sink.file);
      return NoHandle();
    }
    ProgressRecord record;
    record.progress = &progress;
    curl_easy_setopt(transfer.curl, CURLOPT_WRITEFUNCTION, &FileWriter);
    curl_easy_setopt(transfer.curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(transfer.curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(transfer.curl, CURLOPT_XFERINFOFUNCTION, &ProgressFunction);
    curl_easy_setopt(transfer.curl, CURLOPT_XFERINFODATA, &record);
    result = transfer.Perform();
    result.received = record.received;
    result.announced = record.announced;
  }
  if (!CloseHandle(sink.file) && result.transportError == 0) result.transportError = kUrlTransferWriteError;
  if (sink.failed) result.transportError = kUrlTransferWriteError;
  return result;
}

}  // namespace Kavrel::Platform
