#include "support/TempMachine.h"

#include <stdlib.h>

#include <cstdlib>
#include <system_error>

namespace Kavrel::Test {
namespace fs = std::filesystem;

fs::path MakeTempDir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

TempMachine::TempMachine(Platform::WindowsArch arch) : root_(MakeTempDir("kavrel-machine")) {
  if (const char* prev = std::getenv("KAVREL_MACHINE")) {
    hadEnv_ = true;
    previousEnv_ = prev;
  }
  // Child processes started by the test see the same machine.
  setenv("KAVREL_MACHINE", root_.c_str(), 1);
  machine_ = Platform::MachineRoot::Open(root_, arch);
  Platform::SetMachine(machine_);
}

TempMachine::~TempMachine() {
  Platform::SetMachine(nullptr);
  if (hadEnv_) setenv("KAVREL_MACHINE", previousEnv_.c_str(), 1);
  else unsetenv("KAVREL_MACHINE");
  std::error_code ec;
  fs::remove_all(root_, ec);
}

fs::path BinDir() {
  if (const char* d = std::getenv("KAVREL_BIN_DIR")) return d;
  return KAVREL_DEFAULT_BIN_DIR;
}

fs::path SourceDir() {
  if (const char* d = std::getenv("KAVREL_SOURCE_DIR")) return d;
  return KAVREL_DEFAULT_SOURCE_DIR;
}

}  // namespace Kavrel::Test
