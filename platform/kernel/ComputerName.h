// The computer's names: the host name as the network knows it (gethostname) and the
// NetBIOS name Windows derives from it (GetComputerNameA): the first label, upper-cased
// and cut at 15 characters.
#pragma once

#include <string>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;

// This machine's host name (the first label); empty when it has none.
std::string HostName();

// The NetBIOS name of a host name.
std::string NetBiosName(std::string_view hostName);

// This computer's NetBIOS name, with a name of its own for a machine without a host
// name (as GetComputerNameA and %COMPUTERNAME% give it).
std::string ComputerNetBiosName();

// As Windows: *size holds the buffer's room in characters with the terminating NUL; on
// success the name's length without it; on ERROR_BUFFER_OVERFLOW the room needed.
// ERROR_INVALID_PARAMETER without a size.
BOOL GetComputerNameA(char* buffer, DWORD* size);

}  // namespace Kavrel::Platform
