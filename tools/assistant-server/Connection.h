// One accepted connection: TLS when it came to the HTTPS port, then requests read,
// routed and answered one after another while the client keeps it open.
#pragma once

#include "Routes.h"
#include "StopFlag.h"
#include "Stream.h"

namespace AssistantServer {

struct ConnectionContext {
  Stats& stats;
  RouteContext routes;
  SSL_CTX* tls;  // for Transport::Https
  StopFlag& stop;
};

// Serves the connection until it ends; the caller closes `fd` afterwards. The
// caller counted the connection when it accepted it, in Stats epoch `epoch`.
void ServeConnection(int fd, Transport transport, uint64_t epoch, ConnectionContext& context);

}  // namespace AssistantServer
