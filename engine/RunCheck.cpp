// RunCheck: the executor behind do_check, do_fix, do_install and do_uninstall. A text
// argument names a check, an integer is the index of an item of the check list; the
// answer is a small JSON text for the page.
#include <cstddef>
#include <optional>
#include <string>

#include "engine/ChangesInProgress.h"
#include "engine/CheckResult.h"
#include "engine/Executor.h"
#include "engine/ItemInstaller.h"
#include "engine/ItemRepair.h"
#include "engine/NamedChecks.h"
#include "engine/PageStatus.h"
#include "engine/ProgressObserver.h"
#include "engine/RepairJournal.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"

namespace Kavrel::Assistant {
namespace {

using Platform::WString;

// The answer is formatted into a buffer of this many UTF-16 units, terminator included.
constexpr std::size_t kResultBufferUnits = 256;

bool CheckCategoryOrNamed(const std::string& name, bool checkOnly) {
  const std::shared_ptr<ConfigDocument> document = TheConfigDocument();  // held for the whole check
  ConfigCategory* category = document->FindCategory(name, false);
  if (!category) return RunNamedCheck(name, checkOnly);

  // The certificates checked are the program's own; the category's entries only say
  // that the bank wants them.
  if (category->type == "cfca") return RunBuiltInCertificateCheck(checkOnly);
  // Trusted sites and the Compatibility View list are added whenever they are checked.
  if (category->type == "trust" || category->type == "compatibility") {
    if (CheckCategory(*category, true) == kCheckInOrder) return true;
    return FixCategory(*category) == kCheckInOrder;
  }
  if (checkOnly) return CheckCategory(*category, false) == kCheckInOrder;
  return FixCategory(*category) == kCheckInOrder;
}

// A text that does not fit the buffer is refused rather than cut: a cut answer is no
// longer JSON and could name another check, while an empty one is what the page already
// treats as a failed call.
void SetAnswer(WString text, VARIANT* result) {
  if (text.size() >= kResultBufferUnits) return;
  *result = Variant::Bstr(std::move(text));
}

void RunNamed(const WString& argument, bool checkOnly, VARIANT* result) {
  const std::string name = Platform::Utf16ToUtf8(argument);
  const bool ok = CheckCategoryOrNamed(name, checkOnly);
  KAVREL_TRACE(engine, "%s \"%s\" -> %s", checkOnly ? "check" : "repair", name.c_str(), ok ? "true" : "false");
  std::string text = "{ \"type\" : ";
  Platform::AppendJsonString(text, name);
  text += ", \"result\" : ";
  text += ok ? "true" : "false";
  text += "}";
  SetAnswer(Platform::Utf8ToUtf16(text), result);
}

void RunItem(std::int32_t index, bool checkOnly, bool uninstall, VARIANT* result) {
  // A negative index reads as a number far beyond the last item.
  const std::shared_ptr<ConfigDocument> document = TheConfigDocument();  // held for the whole check
  ConfigItem* item = document->GetItem(static_cast<std::uint32_t>(index));
  if (!item) return;

  if (uninstall) {
    if (const ItemInstaller& installer = GetItemInstaller(); installer.uninstall) {
      installer.uninstall(*item);
    } else {
      KAVREL_FIXME(engine, "the uninstaller is not built yet: items are only checked again");
    }
  } else if (!checkOnly) {
    SetRepairItemIndex(index);
    const std::int32_t code = CheckItem(*item);
    if (code == kCheckAddOnDisabled) {
      ReenableAddOns(*item);
    } else if (code == kCheckFailed || code == kCheckOutdated) {
      InstallItemForThisWindows(*item);
    }
    // Anything else (cannot repair, unknown kind, declined) is left as it is.
  }

  // Whatever was done, the page learns the outcome from a fresh check.
  const std::int32_t status = ItemPageStatus(*item);
  KAVREL_TRACE(engine, "%s item %d -> page status %d", uninstall ? "uninstall" : checkOnly ? "check" : "repair",
               static_cast<int>(index), static_cast<int>(status));
  const std::string text =
      "{ \"index\" : " + std::to_string(index) + ", \"result\" : " + std::to_string(status) + "}";
  SetAnswer(Platform::Utf8ToUtf16(text), result);
}

}  // namespace

void RunCheck(const VARIANT& argument, bool checkOnly, VARIANT* result, bool uninstall) {
  std::optional<ChangeInProgress> change;
  if (!checkOnly) change.emplace();
  // Every repair of this command goes into one run of the journal (checking trusted and
  // Compatibility View sites repairs too).
  const RepairRun run("page");
  VARIANT answer;
  switch (argument.vt) {
    case VT_BSTR:
      RunNamed(argument.bstrVal, checkOnly, &answer);
      break;
    // Both carry a 32-bit signed integer; the page sends VT_I4.
    case VT_I4:
    case VT_INT:
      RunItem(argument.lVal, checkOnly, uninstall, &answer);
      break;
    default:
      return;
  }
  if (result && !answer.IsEmpty()) *result = std::move(answer);
}

}  // namespace Kavrel::Assistant
