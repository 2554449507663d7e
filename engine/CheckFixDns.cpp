/*
 * Checks each host name's resolved addresses against its "ip" list. While a proxy is in use, the
 * check reports that it cannot check.
 */
#include "engine/CheckFixDns.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/NameResolution.h"
#include "platform/kernel/Trace.h"

namespace Kavrel::Assistant {

CheckResult CheckFixDns::CheckEntry(const ConfigEntry& entry) {
  if (ProxyInUse()) {
    KAVREL_TRACE(engine, "dns: a proxy is in use: %s is not checked", entry.text.c_str());
    return kCheckCannot;
  }
  const std::vector<std::string> expected = SplitIpList(entry.GetAttribute("ip"));
  const std::vector<std::string> resolved = ResolveHostName(entry.text);
  if (resolved.empty()) {
    KAVREL_TRACE(engine, "dns: %s does not resolve", entry.text.c_str());
    return kCheckFailed;
  }
  for (const std::string& address : resolved)
    if (std::find(expected.begin(), expected.end(), address) == expected.end()) {
      KAVREL_TRACE(engine, "dns: %s resolves to %s, which is not listed", entry.text.c_str(),
                   address.c_str());
      return kCheckFailed;
    }
  return kCheckInOrder;
}

}  // namespace Kavrel::Assistant
