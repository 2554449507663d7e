// Options of sockets that our programs listen on.
#pragma once

#include <cstdint>

namespace Kavrel::Platform {

// For a listening socket before bind: nobody else may listen on the same address and
// port (Windows' SO_EXCLUSIVEADDRUSE), while a port whose earlier connections are still
// closing can be taken again at once. False when the system refused the options.
bool SetExclusiveListenOptions(std::intptr_t socket);

}  // namespace Kavrel::Platform
