// Schannel's TLS session cache: the sessions the program's TLS connections (WinHTTP)
// keep for resumption. Emptying it makes every later connection start a full handshake.
#pragma once

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

// SslEmptyCacheW (target, flags): a null target empties the whole cache; a named target
// is not kept apart here, so it empties the whole cache too. Always TRUE.
BOOL SslEmptyCacheW(WCHAR* target, DWORD flags);

// Grows by one every time the cache is emptied: the TLS transports start a fresh session
// cache when it has changed since they made theirs.
unsigned SslCacheGeneration();

}  // namespace Kavrel::Platform
