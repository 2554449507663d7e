// What the registry's trace lines say of a key (inside platform/registry only).
#pragma once

#include <string>

#include "platform/registry/Registry.h"

namespace Kavrel::Platform {

// The predefined roots by their short names ("HKCU", "HKLM", ...), other handles in hex.
std::string KeyTraceText(HKEY key);

}  // namespace Kavrel::Platform
