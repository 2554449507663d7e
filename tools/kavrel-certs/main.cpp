// kavrel-certs: the certificate stores of the emulated Windows computer, for support and
// tests, in the manner of certutil -store / -addstore / -delstore.
#include <iostream>
#include <string>
#include <vector>

#include "CertCommands.h"
#include "platform/kernel/Text.h"

namespace {

using namespace Kavrel;

// The usage text, printed on --help and after usage errors.
const char* const kUsage =
    "kavrel-certs: the certificate stores of the emulated Windows computer (the machine\n"
    "root in KAVREL_MACHINE, else ~/.local/share/kavrel/machine).\n"
    "\n"
    "  kavrel-certs list   [ROOT|CA] [--user|--machine]\n"
    "  kavrel-certs add    FILE [ROOT|CA] [--user|--machine]\n"
    "  kavrel-certs delete THUMBPRINT [ROOT|CA] [--user|--machine]\n"
    "\n"
    "  ROOT|CA    the store (any system store name works): default ROOT.\n"
    "  --user     the current user's stores (the default); list shows the machine's\n"
    "             certificates too, as Windows' logical store does.\n"
    "  --machine  the machine's stores; add and delete need an elevated process\n"
    "             (root, or KAVREL_ELEVATED=1).\n"
    "  FILE       a DER or PEM certificate. Adding to the user's ROOT asks for confirmation:\n"
    "             headless, TARNVIK_ANSWER=yes answers it.\n"
    "  THUMBPRINT the SHA-1 thumbprint, 40 hexadecimal digits (as list prints it).\n"
    "\n"
    "Exit status: 0 on success, 1 on failure (with a message on standard error), 2 for\n"
    "a usage error.\n";

// Exit status 2 marks a usage error.
int Usage(const std::string& why) {
  std::cerr << "kavrel-certs: " << why << "\n\n" << kUsage;
  return 2;
}

}  // namespace

// With no arguments it prints the usage and returns 2. --help and -h print the same text but
// return 0.
int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
    std::cout << kUsage;
    return argc < 2 ? 2 : 0;
  }
  const std::string command = argv[1];
  CertsTool::StoreChoice store;
  std::vector<std::string> operands;
  bool storeGiven = false;
  // Options may appear anywhere, and the last of --user and --machine wins. For add and delete the
  // first plain argument is the operand and the second the store name; for list the first is the
  // store. For example, "add a.cer CA --machine" adds a.cer to the machine's CA store.
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--user") {
      store.machine = false;
    } else if (arg == "--machine") {
      store.machine = true;
    } else if (arg.rfind("--", 0) == 0) {
      return Usage("unknown option " + arg);
    } else if (command != "list" && operands.empty()) {
      operands.push_back(arg);
    } else if (!storeGiven) {
      store.name = Platform::Utf8ToUtf16(arg);
      storeGiven = true;
    } else {
      return Usage("too many arguments");
    }
  }
  if (command == "list") return CertsTool::ListStore(store, std::cout, std::cerr);
  // The operand count is checked before the command name, so an unknown command with no operand is
  // reported as needing a THUMBPRINT.
  if (operands.size() != 1)
    return Usage(command + " needs one " + (command == "add" ? "FILE" : "THUMBPRINT"));
  if (command == "add") return CertsTool::AddFile(store, operands[0], std::cout, std::cerr);
  if (command == "delete") return CertsTool::DeleteThumbprint(store, operands[0], std::cout, std::cerr);
  return Usage("unknown command " + command);
}
