/*
 * Keeps all counts behind one mutex, so a Snapshot is consistent across its fields, and numbers
 * each Reset as a new epoch.
 */
#include "Stats.h"

namespace AssistantServer {

uint64_t Stats::CountConnection(Transport transport) {
  std::lock_guard lock(mutex_);
  ++counts_.connections;
  ++(transport == Transport::Http ? counts_.httpConnections : counts_.httpsConnections);
  return epoch_;
}

void Stats::UncountConnection(Transport transport, uint64_t epoch) {
  std::lock_guard lock(mutex_);
  // Example: a connection is counted in epoch 0, then Reset starts epoch 1 with zero counts. Its
  // later uncount is ignored, instead of driving connections to -1.
  if (epoch != epoch_) return;
  --counts_.connections;
  --(transport == Transport::Http ? counts_.httpConnections : counts_.httpsConnections);
}

void Stats::CountRequest() {
  std::lock_guard lock(mutex_);
  ++counts_.requests;
}

StatsSnapshot Stats::Snapshot() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

void Stats::Reset() {
  std::lock_guard lock(mutex_);
  counts_ = {};
  ++epoch_;
}

}  // namespace AssistantServer
