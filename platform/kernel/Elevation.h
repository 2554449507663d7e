// Whether the process runs elevated (as an administrator). On Linux: running as root.
// Tests run both ways through SetElevatedForTesting or KAVREL_ELEVATED=0/1, which
// child processes inherit.
#pragma once

#include <optional>

namespace Kavrel::Platform {

bool IsProcessElevated();
// nullopt: back to the real answer (environment, then effective user id).
void SetElevatedForTesting(std::optional<bool> elevated);

}  // namespace Kavrel::Platform
