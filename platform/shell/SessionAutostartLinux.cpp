/*
 * Writes or removes one autostart entry of the desktop session. SetSessionAutostart checks for a
 * session, takes the folder from AutostartFolder and checks the name. Removing deletes the file;
 * enabling builds the text with AutostartEntryText and stores it through a hidden temporary file
 * renamed over the entry. The Exec line runs env first, so the program starts with KAVREL_MACHINE
 * set to the current machine root.
 */
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/kernel/MachineRoot.h"
#include "platform/kernel/Trace.h"
#include "platform/shell/SessionAutostart.h"

namespace Kavrel::Platform {
namespace {

bool HasControlCharacter(std::string_view text) {
  // Each byte is read as unsigned, so UTF-8 bytes of 0x80 and above pass and only C0 controls and
  // DEL match.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// One argument of Exec: in double quotes, with `"`, `` ` ``, `$` and `\` escaped by a
// backslash, and then, as Exec is a string value, every backslash doubled and every
// `%` doubled (a field code otherwise).
std::string ExecArgument(std::string_view argument) {
  // The quoting backslashes are doubled again by the second pass: for the argument a$b%c, quoting
  // gives "a\$b%c" and the second pass gives "a\\$b%%c".
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\')
      value += "\\\\";
    else if (c == '%')
      value += "%%";
    else
      value += c;
  }
  return value;
}

// A string value of the entry (Name): backslashes escaped.
std::string StringValue(std::string_view text) {
  std::string value;
  for (char c : text) value += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return value;
}

bool IsPlainFileName(std::string_view name) {
  // Rejecting an empty name, the dot names and any slash keeps the file inside the autostart
  // folder.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         !HasControlCharacter(name);
}

}  // namespace

bool IsDesktopSession() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  return desktop && *desktop;
}

std::filesystem::path AutostartFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME is ignored and HOME is tried instead.
  if (config && *config == '/') return std::filesystem::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::filesystem::path(home) / ".config" / "autostart";
  return {};
}

std::string AutostartEntryText(std::string_view displayName, const std::filesystem::path& machineRoot,
                               const std::filesystem::path& program,
                               const std::vector<std::string>& arguments) {
  // env comes first so the machine root reaches the program as an environment variable rather than
  // as one of its arguments.
  std::vector<std::string> command = {"env", "KAVREL_MACHINE=" + machineRoot.string(), program.string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::string exec;
  for (const std::string& argument : command) {
    // One bad argument empties the whole text, which the caller turns into kFailed before anything
    // on disk changes.
    if (HasControlCharacter(argument)) return {};
    exec += (exec.empty() ? "" : " ") + ExecArgument(argument);
  }
  if (HasControlCharacter(displayName)) return {};
  return "[Desktop Entry]\nType=Application\nName=" + StringValue(displayName) + "\nExec=" + exec +
         "\nTerminal=false\n";
}

AutostartResult SetSessionAutostart(std::string_view name, std::string_view displayName,
                                    const std::filesystem::path& program,
                                    const std::vector<std::string>& arguments, bool enable) {
  if (!IsDesktopSession()) return AutostartResult::kNoDesktopSession;
  const std::filesystem::path folder = AutostartFolder();
  if (folder.empty() || !IsPlainFileName(name)) return AutostartResult::kFailed;
  const std::filesystem::path file = folder / (std::string(name) + ".desktop");
  std::error_code ec;
  if (!enable) {
    if (!std::filesystem::exists(file, ec)) return AutostartResult::kAbsent;
    if (!std::filesystem::remove(file, ec)) return AutostartResult::kFailed;
    KAVREL_TRACE(shell, "autostart entry %s removed", file.c_str());
    return AutostartResult::kRemoved;
  }
  // Without a machine the entry still runs env, with an empty KAVREL_MACHINE.
  const std::shared_ptr<MachineRoot> machine = Machine();
  const std::string text = AutostartEntryText(
      displayName, machine ? machine->Path() : std::filesystem::path(), program, arguments);
  if (text.empty()) return AutostartResult::kFailed;
  // An existing folder is not an error here.
  std::filesystem::create_directories(folder, ec);
  if (ec) return AutostartResult::kFailed;
  // Written beside and renamed over it: the session never reads half an entry.
  const std::filesystem::path temporary = folder / ("." + std::string(name) + ".desktop.new");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing before the check makes a failed write show in the stream state rather than pass
    // unnoticed at close.
    out.flush();
    if (!out) {
      std::filesystem::remove(temporary, ec);
      return AutostartResult::kFailed;
    }
  }
  // Renaming replaces an older entry of the same name; when it fails the temporary file is still
  // there, so it is removed.
  std::filesystem::rename(temporary, file, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    return AutostartResult::kFailed;
  }
  KAVREL_TRACE(shell, "autostart entry %s written", file.c_str());
  return AutostartResult::kWritten;
}

}  // namespace Kavrel::Platform
