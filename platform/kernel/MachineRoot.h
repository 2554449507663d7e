// The emulated Windows computer: one folder on the host that holds its drive C:,
// its registry and its other state. Chosen by KAVREL_MACHINE, else
// $XDG_DATA_HOME/kavrel/machine (~/.local/share/kavrel/machine).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace Kavrel::Platform {

// Which Windows the root emulates. Our programs are always 32-bit processes, so on
// 64-bit Windows they run under WOW64.
enum class WindowsArch { X64, X86 };

class MachineRoot {
 public:
  // Opens the root at `path`, creating and seeding it on first use. A new root gets
  // `archForNew` (the default comes from KAVREL_MACHINE_ARCH: "x86" or "x64").
  static std::shared_ptr<MachineRoot> Open(const std::filesystem::path& path);
  static std::shared_ptr<MachineRoot> Open(const std::filesystem::path& path, WindowsArch archForNew);

  // KAVREL_MACHINE, else the XDG default.
  static std::filesystem::path DefaultPath();

  const std::filesystem::path& Path() const { return path_; }
  WindowsArch Arch() const { return arch_; }
  bool Is64BitWindows() const { return arch_ == WindowsArch::X64; }
  // Our processes are 32-bit: under WOW64 exactly when Windows is 64-bit.
  bool IsWow64Process() const { return Is64BitWindows(); }

  std::filesystem::path DriveC() const { return path_ / "drive_c"; }
  std::filesystem::path RegistryFile() const { return path_ / "registry.db"; }
  // Folder for named kernel objects (mutexes) of the emulated logon session.
  std::filesystem::path SessionObjects() const { return path_ / "session"; }

  // Emulated user name (profile folder C:\Users\<name>).
  const std::string& UserName() const { return user_; }

 private:
  MachineRoot(std::filesystem::path path, WindowsArch arch, std::string user);
  std::filesystem::path path_;
  WindowsArch arch_;
  std::string user_;
};

// The process-wide machine, opened from DefaultPath() on first use; keep the pointer
// for the call, not longer.
std::shared_ptr<MachineRoot> Machine();
// Tests point the process at another machine root (nullptr: back to the default).
void SetMachine(std::shared_ptr<MachineRoot> machine);
// Grows by one at every SetMachine, so services that cache state of the machine
// (an open registry database) know to reopen.
unsigned MachineGeneration();

}  // namespace Kavrel::Platform
