// The program's HTTP agent: one per process, built on first use (never before main:
// building it reads the user's proxy settings from the registry of the machine root in
// use, which a program or test chooses first).
#pragma once

#include "net/WinHttpAgent.h"

namespace Kavrel::Network {

class AssistantHttp : public CWinHttpAgent {
 public:
  // The agent with the user-agent name "Mozilla/5.0"; the deployment's authorities are
  // trusted from its first request on.
  AssistantHttp();
};

// The process's agent, built by the first call; it lives until the process ends.
AssistantHttp& TheAssistantHttp();

}  // namespace Kavrel::Network
