// kavrel-reg: query, add and delete keys and values in the registry of the emulated
// Windows computer, the way reg.exe does it on Windows.
#include <iostream>
#include <string>

#include "RegCommands.h"
#include "platform/kernel/MachineRoot.h"
#include "platform/kernel/Text.h"

namespace {
using namespace Kavrel;
using namespace Kavrel::RegTool;

const char* const kUsage =
    "kavrel-reg: the registry of the emulated Windows computer (the machine root in\n"
    "KAVREL_MACHINE, else ~/.local/share/kavrel/machine), in the manner of reg.exe.\n"
    "\n"
    "  kavrel-reg query  KEY [/v NAME | /ve] [/s] [/reg:32 | /reg:64]\n"
    "  kavrel-reg add    KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f] [/reg:32 | /reg:64]\n"
    "  kavrel-reg delete KEY [/v NAME | /ve | /va] [/f] [/reg:32 | /reg:64]\n"
    "\n"
    "  KEY        ROOT\\Subkey\\...; ROOT is HKLM, HKCU, HKCR, HKU, HKCC or its long form\n"
    "             (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT, HKEY_USERS,\n"
    "             HKEY_CURRENT_CONFIG).\n"
    "  /v NAME    the value NAME; /ve the default value \"(Default)\"; /va every value of KEY.\n"
    "  /s         query: KEY and every key below it; add: the character that separates the\n"
    "             strings of REG_MULTI_SZ data (instead of \\0).\n"
    "  /t TYPE    REG_SZ (the default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD,\n"
    "             REG_BINARY or REG_NONE.\n"
    "  /d DATA    REG_DWORD, REG_QWORD: a decimal number or 0x and hexadecimal digits;\n"
    "             REG_BINARY: hexadecimal digits; REG_MULTI_SZ: strings joined by \\0.\n"
    "  /f         no question before overwriting or deleting. Without /f the answer (y or n)\n"
    "             is read from standard input; the end of the input counts as no, and a\n"
    "             declined operation changes nothing and exits with status 1.\n"
    "  /reg:32    the 32-bit registry view; /reg:64 the 64-bit view. Without either, the\n"
    "             machine's own view, as reg.exe has it: the 64-bit view on 64-bit Windows\n"
    "             (reg.exe is a 64-bit program there), the only view on 32-bit Windows.\n"
    "\n"
    "Writing under HKLM needs an elevated process: kavrel-reg is elevated when run as root\n"
    "(or with KAVREL_ELEVATED=1). Exit status: 0 on success, 1 on failure, with a message\n"
    "starting \"ERROR:\" on standard error.\n";

enum class Operation { Query, Add, Delete };

// Syntax errors share exit status 1 with every other failure and point to the help.
int SyntaxError(const std::string& why) {
  std::cerr << "ERROR: Invalid syntax: " << why << "\nType \"kavrel-reg /?\" for usage.\n";
  return 1;
}

// Help flags are recognized only as the first or second argument.
bool IsHelp(const std::string& arg) {
  return arg == "/?" || arg == "-?" || Platform::EqualsNoCase(arg, "/h") ||
         Platform::EqualsNoCase(arg, "-h") || arg == "--help";
}

}  // namespace

int main(int argc, char** argv) {
  // Running with no arguments prints the usage and succeeds.
  if (argc < 2 || IsHelp(argv[1])) {
    std::cout << kUsage;
    return 0;
  }
  const std::string opName = argv[1];
  Operation op;
  if (Platform::EqualsNoCase(opName, "query"))
    op = Operation::Query;
  else if (Platform::EqualsNoCase(opName, "add"))
    op = Operation::Add;
  else if (Platform::EqualsNoCase(opName, "delete"))
    op = Operation::Delete;
  else
    return SyntaxError("unknown operation \"" + opName + "\"; use query, add or delete.");
  // Help after the operation also prints the usage, before the key name is read.
  if (argc >= 3 && IsHelp(argv[2])) {
    std::cout << kUsage;
    return 0;
  }
  if (argc < 3) return SyntaxError("a key name is needed after " + opName + ".");

  Options options;
  std::string error;
  // The key name is always the second argument and comes before any option.
  if (!ParseKeyName(argv[2], &options.key, &error)) {
    std::cerr << "ERROR: " << error << "\n";
    return 1;
  }
  bool view32 = false, view64 = false;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    // Options start with / or -, and the rest is matched in any case, so -VE and /ve are the same.
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return SyntaxError("unexpected \"" + arg + "\".");
    const std::string name = arg.substr(1);
    // Takes the following argument for an option that needs one. At the end of the list it returns
    // false, so the option falls through to the error below.
    auto next = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    auto is = [&](const char* option) { return Platform::EqualsNoCase(name, option); };
    std::string text;
    // Each branch applies only once and only to the operations it belongs to. A repeated option, a
    // misplaced one or one missing its argument fails the whole line. /s means recursion for query
    // but a separator for add.
    if (is("v") && !options.valueName && next(&text)) {
      options.valueName = text;
    } else if (is("ve") && !options.defaultValue) {
      options.defaultValue = true;
    } else if (is("va") && op == Operation::Delete && !options.allValues) {
      options.allValues = true;
    } else if (is("s") && op == Operation::Query && !options.recurse) {
      options.recurse = true;
    } else if (is("s") && op == Operation::Add && !options.separator && next(&text)) {
      const std::u16string separator = Platform::Utf8ToUtf16(text);
      // The separator must be a single UTF-16 unit, so a character outside the basic plane is
      // refused.
      if (separator.size() != 1) return SyntaxError("/s takes one character.");
      options.separator = separator[0];
    } else if (is("t") && op == Operation::Add && !options.type && next(&text)) {
      options.type = text;
    } else if (is("d") && op == Operation::Add && !options.data && next(&text)) {
      options.data = text;
    } else if (is("f") && op != Operation::Query && !options.force) {
      options.force = true;
    } else if (is("reg:32") && !view32) {
      view32 = true;
    } else if (is("reg:64") && !view64) {
      view64 = true;
    } else {
      return SyntaxError("\"" + arg + "\" is unknown, repeated or lacks its argument for " + opName + ".");
    }
  }
  // /v, /ve and /va each choose what to act on, so at most one may be given.
  if (int(bool(options.valueName)) + int(options.defaultValue) + int(options.allValues) > 1)
    return SyntaxError("use only one of /v, /ve and /va.");
  if (view32 && view64) return SyntaxError("use only one of /reg:32 and /reg:64.");
  // The view is KEY_WOW64_32KEY with /reg:32, and KEY_WOW64_64KEY with /reg:64 or on 64-bit
  // Windows. Otherwise it stays zero, the only view of 32-bit Windows.
  if (view32)
    options.view = Platform::KEY_WOW64_32KEY;
  else if (view64 || Platform::Machine()->Is64BitWindows())
    options.view = Platform::KEY_WOW64_64KEY;

  // Questions are answered from standard input, results go to standard output and errors go to
  // standard error.
  Console console{std::cin, std::cout, std::cerr};
  switch (op) {
    case Operation::Query:
      return Query(options, console);
    case Operation::Add:
      return Add(options, console);
    case Operation::Delete:
      return Delete(options, console);
  }
  // Reached only if op holds a value outside the enum.
  return 1;
}
