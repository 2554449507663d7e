// do_check, do_fix, do_install and do_uninstall: the executor, with the download
// progress of repairs going to the page's setProgress.
#include <mutex>

#include "app/Commands.h"
#include "engine/Executor.h"

namespace Kavrel {

namespace {

void ReportProgress(std::int32_t percent, std::int32_t index, bool ok) {
  UI::IBSDialog* page = UI::GetPublishedDialog();
  if (!page) return;
  // setProgress (percent, index, ok): the bridge takes the arguments last-first.
  const VARIANT args[3] = {Variant::Bool(ok), Variant::I4(index), Variant::I4(percent)};
  page->CallScript(u"setProgress", args, 3, nullptr);
}

}  // namespace

VARIANT RunCheckCommand(const VARIANT& item, bool checkOnly, bool uninstall) {
  static std::once_flag connected;
  std::call_once(connected, [] { Assistant::SetProgressSink(ReportProgress); });
  VARIANT result;
  Assistant::RunCheck(item, checkOnly, &result, uninstall);
  return result;
}

}  // namespace Kavrel
