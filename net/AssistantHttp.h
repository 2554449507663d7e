// The program's HTTP agent: one per process, built during static initialisation. It
// also owns libcurl's global state for the second transport (net/CurlTransfer.h).
#pragma once

#include "net/WinHttpAgent.h"

namespace Kavrel::Network {

class AssistantHttp : public CWinHttpAgent {
 public:
  // The agent with the user-agent name "Mozilla/5.0", then libcurl's global state.
  AssistantHttp();
  // Releases libcurl's global state before the agent goes.
  ~AssistantHttp() override;
};

}  // namespace Kavrel::Network

extern Kavrel::Network::AssistantHttp g_assistantHttp;
