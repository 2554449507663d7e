#include "app/TrayLauncher.h"

#include <string>

#include "common/Language.h"
#include "common/MessageBox.h"
#include "common/StartProcess.h"
#include "platform/kernel/WinPath.h"

namespace Kavrel {

using namespace Platform;

namespace {

WString Decimal(long long value) {
  const std::string text = std::to_string(value);
  return WString(text.begin(), text.end());
}

}  // namespace

WString TrayCommandLine(WStringView programPath, int languageIndex) {
  // The tray's file name and a closing quotation mark go right after the last
  // backslash, so the program's own file name becomes the first argument.
  const size_t slash = programPath.rfind(u'\\');
  const size_t split = slash == WStringView::npos ? 0 : slash + 1;
  WString line = u"\"";
  line.append(programPath.substr(0, split));
  line.append(kTrayProgramFile);
  line.append(u"\" ");
  line.append(programPath.substr(split));
  for (long long number : {static_cast<long long>(LocalizedStringId(kTrayTooltipStringId)),
                           static_cast<long long>(LocalizedStringId(kProductNameStringId)),
                           static_cast<long long>(kIconId), static_cast<long long>(languageIndex)}) {
    line.append(u" ");
    line.append(Decimal(number));
  }
  return line;
}

int StartTrayProgram() {
  return StartProcess(TrayCommandLine(ModuleFileName(), LanguageIndex()), false, false, false);
}

}  // namespace Kavrel
