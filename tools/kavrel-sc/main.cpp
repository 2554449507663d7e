// kavrel-sc: create, start, stop, query and delete services of the emulated Windows
// computer, the way sc.exe does it on Windows.
#include <iostream>
#include <string>

#include "ScCommands.h"
#include "platform/kernel/Text.h"
#include "platform/services/Services.h"

namespace {
using namespace Kavrel;
using Platform::DWORD;

// Printed to stdout for no arguments or a help flag, and to stderr after a syntax error.
const char* const kUsage =
    "kavrel-sc: the services of the emulated Windows computer (the machine root in\n"
    "KAVREL_MACHINE, else ~/.local/share/kavrel/machine), in the manner of sc.exe.\n"
    "\n"
    "  kavrel-sc create NAME binPath= COMMAND [start= demand|auto|disabled]\n"
    "                        [type= own|share] [DisplayName= TEXT]\n"
    "  kavrel-sc start  NAME\n"
    "  kavrel-sc stop   NAME\n"
    "  kavrel-sc query  NAME\n"
    "  kavrel-sc delete NAME\n"
    "\n"
    "  COMMAND    the service's Windows command line (ImagePath); %VARIABLES% are expanded\n"
    "             when it starts. Each option's value is the argument after the option\n"
    "             (\"binPath= C:\\svc.exe\"), as with sc.exe.\n"
    "\n"
    "Everything but query needs an elevated process: kavrel-sc is elevated when run as\n"
    "root (or with KAVREL_ELEVATED=1). The exit status is the Win32 error of the failed\n"
    "step (as the host keeps it: its low byte, 1 when that is 0), 0 on success; the message\n"
    "\"[SC] <Function> FAILED <error>:\" tells the whole code.\n";

// A syntax error: sc.exe shows its usage; the exit status is ERROR_INVALID_PARAMETER.
int Usage(const std::string& why) {
  std::cerr << "kavrel-sc: " << why << "\n\n" << kUsage;
  return static_cast<int>(Platform::ERROR_INVALID_PARAMETER);
}

// Keeps the error's low byte, e.g. 1060 (0x424) exits 36 (0x24); a code whose low byte is 0, e.g.
// 256, exits 1 so a failure never reads as success.
int ExitStatus(DWORD error) {
  if (error == Platform::ERROR_SUCCESS) return 0;
  return (error & 0xFF) ? static_cast<int>(error & 0xFF) : 1;
}

bool IsHelp(const std::string& arg) { return arg == "/?" || arg == "-?" || arg == "-h" || arg == "--help"; }

// "option=" followed by its value as the next argument, or "option=value" in one.
bool TakeOption(int argc, char** argv, int* i, const char* option, std::string* value) {
  const std::string arg = argv[*i];
  const std::string key = std::string(option) + "=";
  // The key compares case-insensitively, so "BINPATH=" matches, while "binPathX" fails because its
  // eighth character isn't '='.
  if (arg.size() < key.size() || !Platform::EqualsNoCase(arg.substr(0, key.size()), key)) return false;
  if (arg.size() > key.size()) {
    *value = arg.substr(key.size());
    return true;
  }
  // A bare "binPath=" as the last argument returns false, so RunCreate reports it as unknown or
  // lacking its value.
  if (*i + 1 >= argc) return false;
  *value = argv[++*i];
  return true;
}

int RunCreate(int argc, char** argv) {
  ScTool::CreateOptions options;
  // argv[2] exists because main rejects fewer than three arguments before dispatching here.
  options.name = argv[2];
  bool hasPath = false;
  // Options may come in any order; a repeated option keeps its last value.
  for (int i = 3; i < argc; ++i) {
    std::string value;
    if (TakeOption(argc, argv, &i, "binPath", &value)) {
      options.binaryPath = value;
      // An empty value still counts as given.
      hasPath = true;
    } else if (TakeOption(argc, argv, &i, "start", &value)) {
      if (Platform::EqualsNoCase(value, "demand"))
        options.startType = Platform::SERVICE_DEMAND_START;
      else if (Platform::EqualsNoCase(value, "auto"))
        options.startType = Platform::SERVICE_AUTO_START;
      else if (Platform::EqualsNoCase(value, "disabled"))
        options.startType = Platform::SERVICE_DISABLED;
      else
        return Usage("start= takes demand, auto or disabled.");
    } else if (TakeOption(argc, argv, &i, "type", &value)) {
      if (Platform::EqualsNoCase(value, "own"))
        options.serviceType = Platform::SERVICE_WIN32_OWN_PROCESS;
      else if (Platform::EqualsNoCase(value, "share"))
        options.serviceType = Platform::SERVICE_WIN32_SHARE_PROCESS;
      else
        return Usage("type= takes own or share.");
    } else if (TakeOption(argc, argv, &i, "DisplayName", &value)) {
      options.displayName = value;
    } else {
      return Usage("\"" + std::string(argv[i]) + "\" is unknown or lacks its value.");
    }
  }
  if (!hasPath) return Usage("create needs binPath= COMMAND.");
  return ExitStatus(ScTool::Create(options, std::cout));
}

}  // namespace

int main(int argc, char** argv) {
  // No arguments or a help flag print the usage and exit 0.
  if (argc < 2 || IsHelp(argv[1])) {
    std::cout << kUsage;
    return 0;
  }
  const std::string command = argv[1];
  if (argc < 3) return Usage("a service name is needed after " + command + ".");
  // create is dispatched before the extra-argument check below, since only it takes options after
  // the name.
  if (Platform::EqualsNoCase(command, "create")) return RunCreate(argc, argv);
  if (argc > 3) return Usage("\"" + std::string(argv[3]) + "\" is unexpected after the name.");
  const std::string name = argv[2];
  // Command names match case-insensitively.
  if (Platform::EqualsNoCase(command, "start")) return ExitStatus(ScTool::Start(name, std::cout));
  if (Platform::EqualsNoCase(command, "stop")) return ExitStatus(ScTool::Stop(name, std::cout));
  if (Platform::EqualsNoCase(command, "query")) return ExitStatus(ScTool::Query(name, std::cout));
  if (Platform::EqualsNoCase(command, "delete")) return ExitStatus(ScTool::Delete(name, std::cout));
  return Usage("unknown command \"" + command + "\"; use create, start, stop, query or delete.");
}
