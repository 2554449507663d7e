/*
 * Tests whether a URL is reachable with InternetCheckConnectionW and a forced connection. On
 * failure it traces the URL and the last error code. This kind cannot repair anything.
 */
#include "engine/CheckFixUrl.h"

#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/wininet/WinInet.h"

namespace Kavrel::Assistant {

CheckResult CheckFixUrl::CheckEntry(const ConfigEntry& entry) {
  const Platform::WString url = Platform::Utf8ToUtf16(entry.text);
  if (Platform::InternetCheckConnectionW(url.c_str(), Platform::FLAG_ICC_FORCE_CONNECTION, 0))
    return kCheckInOrder;
  KAVREL_TRACE(engine, "url: %s cannot be reached (error %u)", entry.text.c_str(),
               static_cast<unsigned>(Platform::GetLastError()));
  return kCheckFailed;
}

}  // namespace Kavrel::Assistant
