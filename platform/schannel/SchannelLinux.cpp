/*
 * Emptying the cache only increments a process-wide atomic counter, ignoring both arguments, and
 * SslCacheGeneration reads that counter.
 */
#include <atomic>

#include "platform/kernel/Trace.h"
#include "platform/schannel/Schannel.h"

namespace Kavrel::Platform {
namespace {
std::atomic<unsigned> g_generation{0};
}  // namespace

BOOL SslEmptyCacheW(WCHAR*, DWORD) {
  ++g_generation;
  KAVREL_TRACE(http, "SslEmptyCacheW: the TLS session cache is emptied");
  return TRUE_;
}

unsigned SslCacheGeneration() { return g_generation.load(); }

}  // namespace Kavrel::Platform
