#include "app/PageRecords.h"

#include "common/Variant.h"
#include "ui/IBSDialog.h"

namespace Kavrel {

void ReportRepairProgress(std::int32_t percent, std::int32_t index, bool ok) {
  UI::IBSDialog* page = UI::GetPublishedDialog();
  if (!page) return;
  // The bridge takes the arguments last-first.
  const VARIANT args[3] = {Variant::Bool(ok), Variant::Int(index), Variant::Int(percent)};
  page->CallScript(u"setProgress", args, 3, nullptr);
}

}  // namespace Kavrel
