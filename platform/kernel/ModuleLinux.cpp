#include <system_error>

#include "platform/kernel/Module.h"

namespace Kavrel::Platform {

std::filesystem::path HostProgramPath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

std::filesystem::path HostProgramFolder() { return HostProgramPath().parent_path(); }

}  // namespace Kavrel::Platform
