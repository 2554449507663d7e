// The bridge's routes to the bank's assistant server, from the deployment: the page's
// token key (the page signs its own requests) and the relay of those requests to
// server_base.
#pragma once

#include "ui/ScriptBridgeServer.h"

namespace Kavrel::UI {

// Sets handlers.serverSettings and handlers.serverRelay.
void AddPageServerRoutes(ScriptBridgeServer::Handlers& handlers);

}  // namespace Kavrel::UI
