#include <sys/socket.h>

#include "platform/winsock/SocketOptions.h"

namespace Kavrel::Platform {

bool SetExclusiveListenOptions(std::intptr_t socket) {
  // SO_REUSEADDR lets a restarted program bind over connections in TIME_WAIT; without
  // SO_REUSEPORT, Linux still refuses a second listener on the same port.
  int yes = 1;
  return setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0;
}

}  // namespace Kavrel::Platform
