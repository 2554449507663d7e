// The running program's own file on the host.
#pragma once

#include <filesystem>

namespace Kavrel::Platform {

// Full host path of the running executable (/proc/self/exe), and its folder.
std::filesystem::path HostProgramPath();
std::filesystem::path HostProgramFolder();

}  // namespace Kavrel::Platform
