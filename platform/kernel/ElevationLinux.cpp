/*
 * Answers whether the process is elevated: a test override first, then KAVREL_ELEVATED, then
 * whether the effective user id is root.
 */
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/kernel/Elevation.h"

namespace Kavrel::Platform {
namespace {
// -1: no override; 0 or 1: forced.
std::atomic<int> g_override{-1};
}  // namespace

bool IsProcessElevated() {
  const int forced = g_override.load();
  if (forced >= 0) return forced == 1;
  // Any non-empty value other than "0" means elevated; an empty value is ignored.
  if (const char* env = std::getenv("KAVREL_ELEVATED"); env && *env) return std::strcmp(env, "0") != 0;
  return geteuid() == 0;
}

void SetElevatedForTesting(std::optional<bool> elevated) {
  g_override.store(elevated ? (*elevated ? 1 : 0) : -1);
}

}  // namespace Kavrel::Platform
