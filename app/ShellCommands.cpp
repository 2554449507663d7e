// open_ie and do_extra_startup: what the program hands to the shell and what it was
// started with.
#include "app/Commands.h"
#include "platform/kernel/CommandLine.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Text.h"
#include "platform/shell/Shell.h"
#include "platform/user/Window.h"

namespace Kavrel {

using namespace Platform;

bool IsWebUrl(WStringView url) {
  auto startsWith = [&](WStringView prefix) {
    return url.size() > prefix.size() && EqualsNoCase(url.substr(0, prefix.size()), prefix);
  };
  return startsWith(u"http://") || startsWith(u"https://");
}

VARIANT OpenIeCommand(const VARIANT& url) {
  // Only http and https addresses reach the shell; other strings and non-string values are dropped
  // without a message.
  if (url.vt != VT_BSTR || !IsWebUrl(url.bstrVal)) return {};
  ShellExecuteW(nullptr, u"open", url.bstrVal.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return {};
}

WString ExtraStartupArgument(WStringView commandLine) {
  const std::vector<WString> arguments = SplitCommandLine(commandLine);
  // Only a single argument after the program name is returned: "prog /x" yields "/x", while none
  // or several give "Normal".
  return arguments.size() == 2 ? arguments[1] : WString(u"Normal");
}

VARIANT DoExtraStartupCommand() { return Variant::Bstr(ExtraStartupArgument(GetCommandLineW())); }

}  // namespace Kavrel
