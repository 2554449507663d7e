#include <string_view>
#include <system_error>

#include "platform/kernel/Module.h"

namespace Kavrel::Platform {

std::filesystem::path HostProgramPath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // A program whose file was replaced while it runs (an update renames the new build
  // over it) is still named by its path, as Windows names a module by the path it was
  // loaded from; the kernel marks the old file's name as deleted.
  constexpr std::string_view kDeleted = " (deleted)";
  const std::string text = p.string();
  if (text.size() > kDeleted.size() && text.ends_with(kDeleted) && !std::filesystem::exists(p, ec))
    p = text.substr(0, text.size() - kDeleted.size());
  return p;
}

std::filesystem::path HostProgramFolder() { return HostProgramPath().parent_path(); }

}  // namespace Kavrel::Platform
