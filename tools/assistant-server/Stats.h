// Counters of accepted connections and requests, read by GET /stats.
#pragma once

#include <cstdint>
#include <mutex>

namespace AssistantServer {

enum class Transport { Http, Https };

struct StatsSnapshot {
  int64_t connections = 0;
  int64_t httpConnections = 0;
  int64_t httpsConnections = 0;
  int64_t requests = 0;
};

// Every count belongs to an epoch that Reset ends, so a connection accepted before a
// reset is never taken off the new counts.
class Stats {
 public:
  // Counts an accepted connection; returns the epoch it was counted in.
  uint64_t CountConnection(Transport transport);
  // Takes back a connection that turned out to carry only the observer's own
  // requests, unless a reset has cleared the counts since.
  void UncountConnection(Transport transport, uint64_t epoch);
  void CountRequest();
  StatsSnapshot Snapshot() const;
  void Reset();

 private:
  mutable std::mutex mutex_;
  StatsSnapshot counts_;
  uint64_t epoch_ = 0;
};

}  // namespace AssistantServer
