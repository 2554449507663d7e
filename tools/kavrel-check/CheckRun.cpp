/*
 * Runs the page's checks without the page. RunChecks takes the shared config document and produces
 * one CheckOutcome for each fixed check, in kFixedChecks order, followed by one for each document
 * item. PreviewRepairs and RepairFailures take those outcomes and act only on the ones whose
 * verdict is failed. The preview asks a handler for a ChangePlan and prints it; the repair calls
 * RunCheck, by item index for items and by type for repairable fixed checks. Item outcomes keep
 * their index so that both later steps can find the item again.
 */
#include "CheckRun.h"

#include <cctype>

#include "common/Variant.h"
#include "engine/CheckResult.h"
#include "engine/ChangePlaces.h"
#include "engine/ConfigDocument.h"
#include "engine/Executor.h"
#include "engine/HandlerTable.h"
#include "engine/NameResolution.h"
#include "engine/NamedChecks.h"
#include "engine/PageStatus.h"
#include "platform/kernel/MachineRoot.h"
#include "platform/kernel/Text.h"

namespace Kavrel::CheckTool {
namespace {

using namespace Kavrel::Assistant;

// The page's fixed checks in the order it runs them, with its texts.
struct FixedCheck {
  // Matches a config category type, or the name of a check the program runs itself.
  const char* type;
  // The label the page shows for the check.
  const char* name;
  // Status text shown when the check passes; fail is shown otherwise.
  const char* pass;
  const char* fail;
  // Whether a failure may be previewed and repaired.
  bool repair;
  // When false, the verdict is kNotJudged whatever the result.
  bool judged;
};
// The order here sets the order of the outcomes and of the repairs.
constexpr FixedCheck kFixedChecks[] = {
    {"registry", "注册表", "正常", "异常", true, true},
    {"host", "HOST文件", "正常", "异常", true, true},
    {"cfca", "CFCA证书", "正常", "异常", true, true},
    {"level", "IE安全级别", "正常", "异常", true, true},
    {"iehomepage", "首页锁定", "未锁定", "锁定", true, true},
    {"compatibility", "兼容性站点加入", "已加入", "未加入", true, true},
    {"trust", "网银可信站点", "已加入", "未加入", true, true},
    {"cache", "缓存", "", "", false, false},
    {"connection", "网络连接", "正常", "异常", false, true},
    {"url", "网银服务", "正常", "异常", false, true},
    {"dns", "DNS解析", "正常", "异常", false, true},
    {"proxy", "Http代理服务", "启用", "停用", false, false},
};

// Any status not listed falls to the default text.
const char* ItemStatusText(std::int32_t status) {
  switch (status) {
    case kStatusInstalled: return "已安装";
    case kStatusDisabled: return "已禁用";
    case kStatusUpgradeAvailable: return "有升级";
    default: return "未安装";
  }
}

// The entry as the list asks for it: its subject and its attributes.
std::string Expected(const ConfigEntry& entry) {
  // For example, text "foo" with attribute a=1 gives "foo a=1".
  std::string text = entry.text;
  for (const auto& [name, value] : entry.attributes) text += " " + name + "=" + value;
  return text;
}

EntryOutcome Entry(const ConfigEntry& entry) { return {entry.text, Expected(entry), std::nullopt, entry.state}; }

// Entries whose code is in order or outdated are skipped. The rest are joined with "; ", each with
// its code, for example "x (3); y (5)". The result is empty when no entry fails.
std::string FailingEntries(const std::vector<EntryOutcome>& entries) {
  std::string why;
  for (const EntryOutcome& entry : entries) {
    if (entry.code == kCheckInOrder || entry.code == kCheckOutdated) continue;
    if (!why.empty()) why += "; ";
    why += entry.expected + " (" + std::to_string(entry.code) + ")";
  }
  return why;
}

// Picks the first case that applies: a list category other than cfca is checked entry by entry; a
// cfca category runs the program's built-in certificate check; proxy, cache and registered named
// checks run the program's own code; anything else is reported as not available. An outdated
// category still counts as passing.
CheckOutcome RunFixed(const FixedCheck& check, ConfigDocument& document) {
  CheckOutcome outcome;
  outcome.name = check.name;
  outcome.kind = "named";
  outcome.type = check.type;
  bool ok = false;
  ConfigCategory* category = document.FindCategory(check.type, false);
  if (category && category->type != "cfca") {
    outcome.kind = category->type;
    const CheckResult code = CheckCategory(*category, false);
    ok = code == kCheckInOrder || code == kCheckOutdated;
    outcome.code = code;
    outcome.entries.reserve(category->entries.size());
    for (const ConfigEntry& entry : category->entries) outcome.entries.push_back(Entry(entry));
    if (!ok) outcome.why = FailingEntries(outcome.entries);
  } else if (category) {
    outcome.kind = "cfca";
    ok = RunBuiltInCertificateCheck(true);
    outcome.code = ok ? kCheckInOrder : kCheckFailed;
    if (!ok) outcome.why = "the program's authority certificates are not all installed";
  } else if (std::string_view(check.type) == "proxy") {
    // The page shows whether the browser uses a proxy and never judges it.
    ok = ProxyInUse();
    outcome.code = ok ? kCheckInOrder : kCheckFailed;
  } else if (std::string_view(check.type) == "cache" || NamedCheckRegistered(check.type)) {
    ok = RunNamedCheck(check.type, true);
    outcome.code = ok ? kCheckInOrder : kCheckFailed;
  } else {
    // Returns here so that the not-available text and verdict are not overwritten by the pass or
    // fail handling below.
    outcome.code = kCheckFailed;
    outcome.statusText = "未提供";
    outcome.verdict = Verdict::kNotAvailable;
    outcome.why = "this program has no such check and the check list no such category";
    return outcome;
  }
  outcome.statusText = ok ? check.pass : check.fail;
  // Checks marked unjudged get kNotJudged even when they fail.
  outcome.verdict = !check.judged ? Verdict::kNotJudged : ok ? Verdict::kPassed : Verdict::kFailed;
  return outcome;
}

CheckOutcome RunItem(std::uint32_t index, ConfigItem& item) {
  CheckOutcome outcome;
  outcome.name = item.GetAttribute("name");
  outcome.kind = "item";
  outcome.type = item.GetAttribute("flag");
  outcome.itemIndex = static_cast<std::int32_t>(index);
  // The item's page status is its code. Only kStatusInstalled counts as passing below.
  outcome.code = ItemPageStatus(item);
  outcome.statusText = ItemStatusText(outcome.code);
  for (const ConfigEntry& entry : item.detects) outcome.entries.push_back(Entry(entry));
  // The page never counts "ct" items, and key items only for the key the user chose.
  const bool counted = item.GetAttribute("flag") != "ct" && item.GetAttribute("type") != "key";
  const bool ok = outcome.code == kStatusInstalled;
  outcome.verdict = !counted ? Verdict::kNotJudged : ok ? Verdict::kPassed : Verdict::kFailed;
  if (!ok) outcome.why = FailingEntries(outcome.entries);
  return outcome;
}

}  // namespace

// Fixed checks come first and items after, in document order.
std::vector<CheckOutcome> RunChecks() {
  const std::shared_ptr<ConfigDocument> document = TheConfigDocument();
  std::vector<CheckOutcome> outcomes;
  for (const FixedCheck& check : kFixedChecks) outcomes.push_back(RunFixed(check, *document));
  for (std::uint32_t i = 0; i < document->GetItemCount(); ++i) outcomes.push_back(RunItem(i, *document->GetItem(i)));
  return outcomes;
}

namespace {

// Prints a note when the plan result is not in order or the plan is empty. Any changes the plan
// holds are printed either way.
void PrintPlan(const ChangePlan& plan, CheckResult planned, std::ostream& out) {
  if (planned == kCheckCannot) {
    out << "  (this repair cannot be described in advance)\n";
  } else if (planned != kCheckInOrder) {
    out << "  (the repair would fail before changing anything)\n";
  } else if (plan.empty()) {
    out << "  (nothing to change)\n";
  }
  for (const PlannedChange& change : plan) out << "  " << DescribeChange(change) << "\n";
}

// Adding a certificate to the user's trusted roots asks the user first.
bool AddsTrustedRoot(const ChangePlan& plan) {
  for (const PlannedChange& change : plan) {
    if (change.place != ChangePlace::kCertificate) continue;
    std::string key = change.location;
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (key.find("\\SYSTEMCERTIFICATES\\ROOT\\") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

void PreviewRepairs(const std::vector<CheckOutcome>& outcomes, std::ostream& out) {
  const std::shared_ptr<ConfigDocument> document = TheConfigDocument();
  out << "Repair preview: nothing is changed.\n";
  bool any = false;
  for (const CheckOutcome& outcome : outcomes) {
    if (outcome.verdict != Verdict::kFailed) continue;
    ChangePlan plan;
    if (outcome.kind == "item") {
      ConfigItem* item = document->GetItem(static_cast<std::uint32_t>(outcome.itemIndex));
      // Failed items are skipped without output when the item or the install handler cannot be
      // found, and they do not count toward "any".
      ICheckFix* install = FindHandler("install");
      if (!item || !install) continue;
      any = true;
      out << outcome.name << ":\n";
      std::vector<ConfigEntry> installers;
      for (const ConfigEntry& entry : item->installers)
        if (Platform::Machine()->Is64BitWindows() || entry.GetAttribute("bit") != "64") installers.push_back(entry);
      PrintPlan(plan, install->PlanFix(installers.data(), installers.size(), plan), out);
      continue;
    }
    bool repairable = false;
    // Repairable only when some fixed check with repair set has this type.
    for (const FixedCheck& check : kFixedChecks) repairable = repairable || (check.repair && outcome.type == check.type);
    if (!repairable) continue;
    any = true;
    out << outcome.name << ":\n";
    ConfigCategory* category = document->FindCategory(outcome.type, false);
    // The cfca category never uses a list handler. It goes to the built-in certificate plan below.
    ICheckFix* kind = category && category->type != "cfca" ? FindHandler(category->type) : nullptr;
    if (kind) {
      PrintPlan(plan, kind->PlanFix(category->entries.data(), category->entries.size(), plan), out);
      continue;
    }
    // The program's own certificates, or a check of the program's rather than the list's.
    const bool described = category ? PlanBuiltInCertificateCheck(plan) : PlanNamedCheck(outcome.type, plan);
    // A plan that cannot be described is shown as kCheckCannot.
    PrintPlan(plan, described ? kCheckInOrder : kCheckCannot, out);
    if (AddsTrustedRoot(plan))
      out << "  (a new trusted root certificate is added only with the user's consent: asked on the terminal, "
             "or given with --yes)\n";
  }
  if (!any) out << "Nothing to repair.\n";
}

// Repairs in the order of the outcomes. The results are not read.
void RepairFailures(const std::vector<CheckOutcome>& outcomes) {
  for (const CheckOutcome& outcome : outcomes) {
    if (outcome.verdict != Verdict::kFailed) continue;
    VARIANT result;
    if (outcome.kind == "item") {
      RunCheck(Variant::I4(outcome.itemIndex), false, &result, false);
      continue;
    }
    // Repairs a fixed check by its type name, and only when its repair flag is set.
    for (const FixedCheck& check : kFixedChecks)
      if (check.repair && outcome.type == check.type) RunCheck(Variant::Bstr(Platform::Utf8ToUtf16(check.type)), false, &result, false);
  }
}

}  // namespace Kavrel::CheckTool
