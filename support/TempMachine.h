// A fresh emulated computer in a temporary folder for one test, removed afterwards.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/kernel/MachineRoot.h"

namespace Kavrel::Test {

class TempMachine {
 public:
  explicit TempMachine(Platform::WindowsArch arch = Platform::WindowsArch::X64);
  ~TempMachine();
  TempMachine(const TempMachine&) = delete;
  TempMachine& operator=(const TempMachine&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  Platform::MachineRoot& Machine() { return *machine_; }

 private:
  std::filesystem::path root_;
  std::shared_ptr<Platform::MachineRoot> machine_;
  std::string previousEnv_;
  bool hadEnv_ = false;
};

// A new empty temporary folder.
std::filesystem::path MakeTempDir(const std::string& prefix = "kavrel-test");

// build/bin of the tree under test (programs such as kavrel-reg).
std::filesystem::path BinDir();
// The source tree.
std::filesystem::path SourceDir();

}  // namespace Kavrel::Test
