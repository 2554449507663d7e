// The table from a kind's key ("registry", "clsid", "file", ...) to its one shared
// instance. Empty until the application registers its kinds at start-up (before any
// thread checks); lives until the process ends.
#pragma once

#include <memory>
#include <string_view>

#include "engine/ICheckFix.h"

namespace Kavrel::Assistant {

// The instance for key (compared exactly), or null.
ICheckFix* FindHandler(std::string_view key);

// Registers an instance under key, destroying one that was there before. A null
// handler removes the key.
void RegisterHandler(std::string_view key, std::unique_ptr<ICheckFix> handler);

}  // namespace Kavrel::Assistant
