// The hosts file's text as the "host" kind works on it: checked for what the
// expression search can take, line ends normalised for the search and put back for
// writing, and the search and removal of the lines that map a host name.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Kavrel::Assistant {

// Longest line, and longest stretch of blanks, digits, dots and line ends, that the
// search accepts: its matcher goes deeper with every character of one try.
inline constexpr std::size_t kMaxHostsLineBytes = 4096;

// Why a hosts text cannot be searched, or nullopt when it can: NUL bytes, invalid
// UTF-8, a line or stretch longer than kMaxHostsLineBytes.
std::optional<std::string> HostsTextProblem(std::string_view raw);

// The file's bytes made ready for the search: every CR LF turned into LF, one LF in
// front and one behind. hadCrLf says whether there was any CR LF.
std::string PrepareHostsText(std::string_view raw, bool* hadCrLf);

// The text to write back: a leading and a trailing LF dropped (when longer than one
// byte), and every LF turned into CR LF when the file had them.
std::string HostsTextForWriting(std::string text, bool crLf);

enum class HostMatch { kFound, kNotFound, kBadPattern };

// Searches the prepared text for a line that maps name (its dots escaped, the rest of
// it read as an ECMAScript expression, without regard to case).
HostMatch FindHostLine(const std::string& text, std::string_view name);
// Replaces every such line by a single LF; kFound when any was removed.
HostMatch RemoveHostLines(std::string& text, std::string_view name);

}  // namespace Kavrel::Assistant
