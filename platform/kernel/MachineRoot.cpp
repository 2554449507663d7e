#include "platform/kernel/MachineRoot.h"
#include "platform/kernel/Module.h"
#include "platform/kernel/ServiceHolder.h"
#include "platform/kernel/VersionProfile.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace Kavrel::Platform {
namespace fs = std::filesystem;

namespace {

constexpr const char* kMachineFile = "machine.ini";

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

WindowsArch ArchFromEnv() {
  return EnvOr("KAVREL_MACHINE_ARCH", "x64") == "x86" ? WindowsArch::X86 : WindowsArch::X64;
}

// The folders a fresh Windows 10 installation has, below drive C:.
void SeedDriveC(const fs::path& c, WindowsArch arch, const std::string& user) {
  const fs::path profile = c / "Users" / user;
  const char* common[] = {"Windows/System32/drivers/etc", "Windows/System32/Tasks", "Windows/Temp",
                          "Program Files/Common Files", "ProgramData", "Users/Public"};
  for (const char* d : common) fs::create_directories(c / d);
  if (arch == WindowsArch::X64) {
    fs::create_directories(c / "Windows/SysWOW64");
    fs::create_directories(c / "Program Files (x86)/Common Files");
  }
  for (const char* d : {"AppData/Roaming", "AppData/Local/Temp", "Desktop", "Documents"})
    fs::create_directories(profile / d);
  const fs::path hosts = c / "Windows/System32/drivers/etc/hosts";
  if (!fs::exists(hosts)) {
    std::ofstream out(hosts, std::ios::binary);
    out << "# Copyright (c) 1993-2009 Microsoft Corp.\r\n#\r\n"
           "# This is a sample HOSTS file used by Microsoft TCP/IP for Windows.\r\n#\r\n"
           "# localhost name resolution is handled within DNS itself.\r\n"
           "#\t127.0.0.1       localhost\r\n#\t::1             localhost\r\n";
  }
}

// The host program that stands in for a Windows tool: beside the running program (the
// programs' folder), else in KAVREL_BIN_DIR (tests run from another folder).
fs::path StandInProgram(const std::string& name) {
  std::error_code ec;
  const fs::path programs = HostProgramFolder();
  if (!programs.empty() && fs::is_regular_file(programs / name, ec)) return programs / name;
  const std::string bin = EnvOr("KAVREL_BIN_DIR", "");
  if (!bin.empty() && fs::is_regular_file(fs::path(bin) / name, ec)) return fs::absolute(fs::path(bin) / name);
  return {};
}

// Windows' own command-line tools that the programs start, linked to our stand-ins:
// WMIC.exe in System32\wbem (and SysWOW64\wbem on 64-bit Windows). A link that points
// elsewhere (a moved build) is renewed; without a stand-in nothing is placed.
void PlaceSystemTools(const fs::path& c, WindowsArch arch) {
  const fs::path wmic = StandInProgram("kavrel-wmic");
  if (wmic.empty()) return;
  std::vector<fs::path> folders = {c / "Windows/System32/wbem"};
  if (arch == WindowsArch::X64) folders.push_back(c / "Windows/SysWOW64/wbem");
  for (const fs::path& folder : folders) {
    std::error_code ec;
    const fs::path link = folder / "WMIC.exe";
    if (fs::is_symlink(link, ec) && fs::read_symlink(link, ec) == wmic) continue;
    if (fs::exists(fs::symlink_status(link, ec)) && !fs::is_symlink(link, ec)) continue;  // a real file stays
    fs::create_directories(folder, ec);
    fs::remove(link, ec);
    fs::create_symlink(wmic, link, ec);
  }
}

std::string DefaultUser() {
  std::string u = EnvOr("USER", "");
  if (u.empty() || u == "root") u = "User";
  return u;
}

}  // namespace

MachineRoot::MachineRoot(fs::path path, WindowsArch arch, std::string user)
    : path_(std::move(path)), arch_(arch), user_(std::move(user)) {}

fs::path MachineRoot::DefaultPath() {
  std::string explicitRoot = EnvOr("KAVREL_MACHINE", "");
  if (!explicitRoot.empty()) return fs::absolute(explicitRoot);
  std::string data = EnvOr("XDG_DATA_HOME", "");
  if (data.empty()) data = EnvOr("HOME", "/tmp") + "/.local/share";
  return fs::path(data) / "kavrel" / "machine";
}

std::shared_ptr<MachineRoot> MachineRoot::Open(const fs::path& path) { return Open(path, ArchFromEnv()); }

std::shared_ptr<MachineRoot> MachineRoot::Open(const fs::path& path, WindowsArch archForNew) {
  std::error_code ec;
  fs::create_directories(path, ec);
  const fs::path ini = path / kMachineFile;
  WindowsArch arch = archForNew;
  std::string user = DefaultUser();
  std::ifstream in(ini);
  const bool seeded = static_cast<bool>(in);
  if (in) {
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("arch=", 0) == 0) arch = line.substr(5) == "x86" ? WindowsArch::X86 : WindowsArch::X64;
      if (line.rfind("user=", 0) == 0) user = line.substr(5);
    }
  } else {
    // Written last, through a rename, so a half-seeded root is seeded again.
    SeedDriveC(path / "drive_c", arch, user);
    fs::create_directories(path / "session", ec);
    const fs::path tmp = path / (std::string(kMachineFile) + ".tmp");
    {
      std::ofstream out(tmp);
      out << "[machine]\narch=" << (arch == WindowsArch::X86 ? "x86" : "x64") << "\nuser=" << user << "\n";
    }
    fs::rename(tmp, ini, ec);
  }
  std::shared_ptr<MachineRoot> machine(new MachineRoot(fs::absolute(path), arch, user));
  PlaceSystemTools(machine->DriveC(), arch);
  // The system's version is read from kernel32.dll's file version, as on Windows.
  if (!seeded) WriteKernel32Image(*machine, ReadVersionProfile(*machine));
  return machine;
}

namespace {
std::atomic<unsigned> g_generation{0};

std::shared_ptr<MachineRoot> OpenDefaultMachine() { return MachineRoot::Open(MachineRoot::DefaultPath()); }

// Made on first use and never destroyed: objects with static storage (the log's open
// file, say) still reach the machine while the program exits. The default root is
// opened again from DefaultPath() after every SetMachine, since the environment may name
// another root by then.
ServiceHolder<MachineRoot>& Holder() {
  static auto* holder = new ServiceHolder<MachineRoot>(&OpenDefaultMachine, &MachineGeneration);
  return *holder;
}
}  // namespace

unsigned MachineGeneration() { return g_generation.load(); }

std::shared_ptr<MachineRoot> Machine() { return Holder().Get(); }

void SetMachine(std::shared_ptr<MachineRoot> machine) {
  Holder().Substitute(std::move(machine));
  ++g_generation;
}

}  // namespace Kavrel::Platform
