// The network as a whole: whether the computer is online, and cleaning the browser's
// caches (TLS sessions, history, cache groups and entries; cookies stay).
#pragma once

#include "platform/kernel/WinTypes.h"

namespace Kavrel {

// Selection bits of ClearUrlCache.
constexpr Platform::DWORD kClearHistory = 0x1;
constexpr Platform::DWORD kClearCacheWithNormalEntries = 0x2;
constexpr Platform::DWORD kClearCacheWithCookies = 0x4;

// InternetGetConnectedState with reserved 0; the connection's flags in *flags when given.
bool ConnectionState(Platform::DWORD* flags = nullptr);

// Schannel's SslEmptyCacheW with no target; when it succeeds the browser session is
// ended and the cache header's counter 14 counted up. False when Schannel or its export
// is missing or the cache was not emptied.
bool EmptySslCache();

// Clears what the selection asks for: the history (bit 1); with bit 2 or 4 the cache
// groups and the entries (normal entries with bit 2, cookies with bit 4; sticky, edited
// and sparse entries either way). Entries that cannot be deleted are passed over.
// Always 0.
int ClearUrlCache(Platform::DWORD selection);

// The clean button's repair: the TLS sessions, then ClearUrlCache(3), then the message
// "清理结束" (instruction "完成", information) to the user.
void CleanBrowserCache();

}  // namespace Kavrel
