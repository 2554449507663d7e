// The host desktop session's own start-up list. On a Linux desktop session (one that
// names its desktop in XDG_CURRENT_DESKTOP, as display managers set it) a program that
// asks to start with the session gets an entry in the session's autostart folder,
// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart), in freedesktop's desktop
// entry format, so that it really starts at the next login. The entry starts
// the program on the same machine root (KAVREL_MACHINE) it was enabled from. Outside a
// desktop session nothing is written or removed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Kavrel::Platform {

enum class AutostartResult {
  kWritten,           // the entry was written (or rewritten)
  kRemoved,           // the entry was removed
  kAbsent,            // removing: there was no entry
  kNoDesktopSession,  // nothing done: no desktop session
  kFailed,            // the folder or the file could not be written or removed
};

// Whether the process runs in a desktop session (XDG_CURRENT_DESKTOP not empty).
bool IsDesktopSession();
// $XDG_CONFIG_HOME/autostart when XDG_CONFIG_HOME is an absolute path, else
// $HOME/.config/autostart; empty without either.
std::filesystem::path AutostartFolder();

// Writes or removes <folder>/<name>.desktop; the folder is made when missing. A name
// that is not a plain file name, or a program path or argument with a control
// character, fails (kFailed) without touching anything.
AutostartResult SetSessionAutostart(std::string_view name, std::string_view displayName,
                                    const std::filesystem::path& program,
                                    const std::vector<std::string>& arguments, bool enable);

// The entry's text: Type, Name, Exec (every argument quoted by the desktop entry
// format's rules, the machine root passed through env) and Terminal. Empty when an argument
// holds a control character.
std::string AutostartEntryText(std::string_view displayName, const std::filesystem::path& machineRoot,
                               const std::filesystem::path& program,
                               const std::vector<std::string>& arguments);

}  // namespace Kavrel::Platform
