/*
 * A process-wide table of integer feature switches guarded by one mutex. Reading an id that was
 * never set returns 0 and does not add it to the map.
 */
#include "common/FeatureSwitches.h"

#include <map>
#include <mutex>

namespace Kavrel {

namespace {
std::mutex g_lock;
std::map<int, int> g_switches;
}  // namespace

void SetFeatureSwitch(int id, int value) {
  std::lock_guard lock(g_lock);
  g_switches[id] = value;
}

int GetFeatureSwitch(int id) {
  std::lock_guard lock(g_lock);
  const auto it = g_switches.find(id);
  return it == g_switches.end() ? 0 : it->second;
}

// Run at start-up. kSwitchKeepConfigCopy is not set here, so it reads as 0.
void SetStartupFeatureSwitches() {
  SetFeatureSwitch(kSwitchDownloadFolder, 1);
  SetFeatureSwitch(kSwitchConfigCache, 0);
  SetFeatureSwitch(kSwitchEncryptedConfig, 1);
}

}  // namespace Kavrel
