// do_check, do_fix, do_install and do_uninstall: the executor (its download progress
// goes to the page through the wiring step).
#include "app/Commands.h"
#include "engine/Executor.h"

namespace Kavrel {

VARIANT RunCheckCommand(const VARIANT& item, bool checkOnly, bool uninstall) {
  VARIANT result;
  Assistant::RunCheck(item, checkOnly, &result, uninstall);
  return result;
}

}  // namespace Kavrel
