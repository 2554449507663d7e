// The program's two HTTP entry points: a GET into memory and a download into a file.
// Each tries the WinHTTP agent (TheAssistantHttp()) first and libcurl when that fails.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Network {

// One notification of a download; lives only for the duration of the call.
struct DownloadProgress {
  std::int64_t done = 0;     // bytes received so far or in all; 0 in a failure record
  std::int64_t total = 0;    // size announced by the server; 0 when none was
  std::int32_t percent = 0;  // done * 100 / total truncated; 0 without a total or on failure
  bool ok = false;           // false in a failure record (which carries no reason)
  const Platform::WCHAR* url = nullptr;   // as given to GetHttpFile
  const Platform::WCHAR* file = nullptr;  // as given to GetHttpFile
  void* userData = nullptr;               // as given to GetHttpFile
};

// The caller's download notification function; its result is ignored.
using DownloadNotifyFunction = bool (*)(const DownloadProgress* progress);

// GET url into body (the bytes as received). 0 or a negative result. A failed first
// transport is followed by the second. An HTTP error status (400 or more) or a body of
// more than 64 MiB fails on either transport, and never gives a document: body then
// stays as it was. Redirects never lead from https to anything else.
Platform::HRESULT GetHttp(Platform::WStringView url, std::string& body);

// Downloads url into the file (a Windows path); notify may be null. A failed first
// transport (an HTTP error status included) is followed by the second, so notify may
// see a failure record and then a new run of progress from zero. An error status on
// both transports fails. The file stays in place whatever the outcome.
Platform::HRESULT GetHttpFile(Platform::WStringView url, Platform::WStringView filePath, DownloadNotifyFunction notify,
                              void* userData);

}  // namespace Kavrel::Network
