#include "net/AssistantHttp.h"

#include "common/Deployment.h"

namespace Kavrel::Network {

AssistantHttp::AssistantHttp() : CWinHttpAgent(u"Mozilla/5.0") { Deployment(); }

AssistantHttp& TheAssistantHttp() {
  // Never destroyed: threads still downloading while the process exits may use it.
  static AssistantHttp* agent = new AssistantHttp;
  return *agent;
}

}  // namespace Kavrel::Network
