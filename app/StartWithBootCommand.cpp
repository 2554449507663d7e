// start_with_boot: the task and the Run value together.
#include "app/Commands.h"
#include "platform/kernel/WinPath.h"
#include "system/StartWithBoot.h"

namespace Kavrel {

VARIANT StartWithBootCommand(const VARIANT& enable) {
  Platform::WCHAR program[Platform::MAX_PATH] = {};
  Platform::GetModuleFileNameW(nullptr, program, Platform::MAX_PATH);
  // Enabled by a value whose low byte is not zero (VT_BOOL true is -1).
  const bool on = (Low16(enable) & 0xFF) != 0;
  // First the logon task (on Vista and later), then the Run value; neither result
  // reaches the page.
  SetStartWithBoot(program, nullptr, true, on);
  SetStartWithBoot(program, nullptr, false, on);
  return {};
}

}  // namespace Kavrel
