// kavrel-winver: which Windows the emulated computer is, for tests and support. Shows
// the machine root's version profile, or sets it from a named profile and single fields,
// writing with it the registry's version values and the system folders' kernel32.dll.
#include <cstring>
#include <iostream>
#include <string>

#include "platform/kernel/MachineRoot.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/VersionProfile.h"

namespace {
using namespace Kavrel::Platform;

// Printed to stdout for help or no arguments, and to stderr by Usage.
const char* const kUsage =
    "kavrel-winver: the Windows version of the emulated computer (the machine root in\n"
    "KAVREL_MACHINE, else ~/.local/share/kavrel/machine).\n"
    "\n"
    "  kavrel-winver show             the profile, as the machine root's version.ini holds it\n"
    "  kavrel-winver list             the named profiles\n"
    "  kavrel-winver set NAME [KEY=VALUE ...]\n"
    "                                 the named profile, with single fields changed\n"
    "  kavrel-winver set KEY=VALUE ...  single fields of the current profile\n"
    "\n"
    "Fields: major, minor, build, revision (kernel32.dll's last version field), platform,\n"
    "service_pack (text, e.g. \"Service Pack 1\"; empty for none), service_pack_major,\n"
    "service_pack_minor, suite_mask, product_type (1 workstation, 2 domain controller,\n"
    "3 server), processor (0 x86, 6 IA64, 9 AMD64), product_info (GetProductInfo's type),\n"
    "server_r2 (0 or 1), product_name, edition_id. Numbers may be written 0x...\n"
    "\n"
    "Setting writes version.ini, the version values of HKLM\\SOFTWARE\\Microsoft\\Windows NT\\\n"
    "CurrentVersion (ProductName, CurrentVersion, CurrentBuildNumber, CSDVersion, ...), the\n"
    "product type, PROCESSOR_ARCHITECTURE, and C:\\Windows\\System32\\kernel32.dll (and\n"
    "SysWOW64's copy) with the version as its file version. Exit status 0, 1 on failure,\n"
    "87 for a wrong call.\n";

// Returns 87, the status the usage text gives for a wrong call.
int Usage(const std::string& why) {
  std::cerr << "kavrel-winver: " << why << "\n\n" << kUsage;
  return 87;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
      !std::strcmp(argv[1], "/?")) {
    std::cout << kUsage;
    // No arguments counts as a wrong call and exits 87; an explicit help request exits 0.
    return argc < 2 ? 87 : 0;
  }
  const std::string command = argv[1];
  if (command == "show") {
    std::cout << FormatVersionProfile(CurrentVersionProfile());
    return 0;
  }
  if (command == "list") {
    // Pads each name to 28 columns, e.g. a 10-character name gets 18 blanks; a name of 28 or more
    // characters gets one blank so the description stays apart.
    for (const NamedVersionProfile& preset : VersionPresets())
      std::cout << preset.name << std::string(preset.name.size() < 28 ? 28 - preset.name.size() : 1, ' ')
                << preset.description << "\n";
    return 0;
  }
  if (command != "set") return Usage("unknown command " + command);
  if (argc < 3) return Usage("set needs a profile name or fields");
  int first = 2;
  WindowsVersionProfile profile = CurrentVersionProfile();
  // An argument without '=' names a preset that replaces the current profile, and fields then
  // start at argv[3]; otherwise every argument is a field applied to the current profile.
  if (std::strchr(argv[2], '=') == nullptr) {
    const auto preset = FindVersionPreset(argv[2]);
    if (!preset) return Usage(std::string("no profile named ") + argv[2] + " (kavrel-winver list)");
    profile = *preset;
    first = 3;
  }
  std::string fields;
  for (int i = first; i < argc; ++i) {
    if (!std::strchr(argv[i], '=')) return Usage(std::string("not a field: ") + argv[i]);
    // Fields are joined one per line so ParseVersionProfile can read them over the chosen profile.
    fields += std::string(argv[i]) + "\n";
  }
  profile = ParseVersionProfile(fields, profile);
  // Nothing goes to stdout when writing fails, and the exit status is 1.
  if (!ApplyVersionProfile(profile)) {
    std::cerr << "kavrel-winver: the profile could not be written completely\n";
    return 1;
  }
  std::cout << FormatVersionProfile(profile);
  return 0;
}
