/*
 * Puts the quoted package path in place of one "%1" in an installer's command line.
 */
#include "engine/InstallerCommand.h"

namespace Kavrel::Assistant {

using Platform::WString;
using Platform::WStringView;

WString InstallerCommandLine(WStringView command, WStringView quotedPackage) {
  WString line(command);
  if (line.find(u"%1") == WString::npos) return line;
  const std::size_t quoted = line.find(u"\"%1\"");
  // setup.exe "%1" /S becomes setup.exe "C:\p.exe" /S, without doubled quotes.
  if (quoted != WString::npos) return line.replace(quoted, 4, quotedPackage);
  return line.replace(line.find(u"%1"), 2, quotedPackage);
}

}  // namespace Kavrel::Assistant
