// The item-level checks and repairs and RunCheck, the executor behind the page's
// commands do_check, do_fix, do_install and do_uninstall.
#pragma once

#include <cstdint>
#include <functional>

#include "common/Variant.h"
#include "engine/CheckResult.h"
#include "engine/ConfigDocument.h"

namespace Kavrel::Assistant {

CheckResult CheckCategory(ConfigCategory& category, bool stopOnFailure);
CheckResult FixCategory(ConfigCategory& category);
CheckResult CheckItemEntries(ConfigItem& item, bool stopOnFailure);
// CheckItemEntries over the entries that apply to this Windows, without stopping.
CheckResult CheckItem(ConfigItem& item);

// argument: a VT_BSTR names a check, a VT_I4 is an item index; result receives the
// JSON text as VT_BSTR, or stays empty.
void RunCheck(const VARIANT& argument, bool checkOnly, VARIANT* result, bool uninstall);

// Where download progress of a repair goes: the page function setProgress (percent,
// item index, success). The application installs it; without one nothing is reported.
using ProgressSink = std::function<void(std::int32_t percent, std::int32_t index, bool ok)>;
void SetProgressSink(ProgressSink sink);

}  // namespace Kavrel::Assistant
