/*
 * Maps each script command's name and code to its handler through one constant array. Each entry's
 * lambda adapts the shared CommandCall to the command function's own argument list. A compile-time
 * check pins every code to a fixed place in the array, so FindCommandByCode can index straight
 * into it instead of searching. LookupCommandCode turns the page's argument, an integer or a
 * string, into a code; that code is then passed to FindCommandByCode to reach the handler, which
 * is the only step that rejects unknown codes.
 */
#include "app/CommandTable.h"

#include <algorithm>

#include "app/Commands.h"
#include "app/Update.h"

namespace Kavrel {
namespace {

using Call = CommandCall;

// The lambdas capture nothing, so each converts to the plain CommandHandler pointer and the array
// stays constexpr. Arguments a command does not take are ignored: quit drops the host and all four
// values.
constexpr CommandEntry kCommands[] = {
    {u"get_config", kCmdGetConfig, [](const Call& c) { return GetConfigCommand(c.host); }},
    {u"save_settings", kCmdSaveSettings, [](const Call& c) { return SaveSettingsCommand(c.a1, c.a2); }},
    {u"load_settings", kCmdLoadSettings, [](const Call& c) { return LoadSettingsCommand(c.a1, c.a2); }},
    {u"messagebox", kCmdMessageBox, [](const Call& c) { return MessageBoxCommand(c.host, c.a1, c.a2); }},
    {u"open_ie", kCmdOpenIe, [](const Call& c) { return OpenIeCommand(c.a1); }},
    {u"get_data", kCmdGetData, [](const Call& c) { return GetDataCommand(c.a1); }},
    {u"is_key_connect", kCmdIsKeyConnect, [](const Call& c) { return IsKeyConnectCommand(c.a1, c.a2); }},
    {u"do_check", kCmdDoCheck, [](const Call& c) { return RunCheckCommand(c.a1, true, false); }},
    {u"do_fix", kCmdDoFix, [](const Call& c) { return RunCheckCommand(c.a1, false, false); }},
    // The same call as do_fix.
    {u"do_install", kCmdDoInstall, [](const Call& c) { return RunCheckCommand(c.a1, false, false); }},
    {u"do_uninstall", kCmdDoUninstall, [](const Call& c) { return RunCheckCommand(c.a1, false, true); }},
    {u"get_version", kCmdGetVersion, [](const Call& c) { return GetVersionCommand(c.a1); }},
    {u"debug_print", kCmdDebugPrint, [](const Call& c) { return DebugPrintCommand(c.a1, c.a2); }},
    {u"delay_ms", kCmdDelayMs, [](const Call& c) { return DelayMsCommand(c.a1); }},
    {u"call_js", kCmdCallJs, [](const Call& c) { return CallJsCommand(c.host, c.a1, c.a2, c.a3, c.a4); }},
    {u"do_extra_startup", kCmdDoExtraStartup, [](const Call&) { return DoExtraStartupCommand(); }},
    {u"check_update", kCmdCheckUpdate, [](const Call& c) { return CheckUpdateCommand(c.a1); }},
    {u"update_key_info", kCmdUpdateKeyInfo, [](const Call& c) { return UpdateKeyInfoCommand(c.a1, c.a2); }},
    {u"restart_app", kCmdRestartApp, [](const Call&) { return RestartAppCommand(); }},
    {u"http_post", kCmdHttpPost, [](const Call& c) { return HttpPostCommand(c.a1); }},
    {u"set_Log", kCmdSetLog, [](const Call& c) { return SetLogCommand(c.a1); }},
    {u"Get_SM_info", kCmdGetSmInfo, [](const Call& c) { return GetSmInfoCommand(c.a1); }},
    {u"mini_size", kCmdMiniSize, [](const Call& c) { return MiniSizeCommand(c.host); }},
    {u"quit", kCmdQuit, [](const Call&) { return QuitCommand(); }},
    {u"http_request", kCmdHttpRequest, [](const Call& c) { return HttpRequestCommand(c.a1, c.a2, c.a3); }},
    {u"open_client", kCmdOpenClient, [](const Call&) { return OpenClientCommand(); }},
    {u"Get_DeviceInfo", kCmdGetDeviceInfo, [](const Call& c) { return GetDeviceInfoCommand(c.a1); }},
    {u"start_with_boot", kCmdStartWithBoot, [](const Call& c) { return StartWithBootCommand(c.a1); }},
    {u"reset_chrome", kCmdResetChrome, [](const Call&) { return ResetChromeCommand(); }},
    {u"reset_firefox", kCmdResetFirefox, [](const Call&) { return ResetFirefoxCommand(); }},
    {u"verifypwd", kCmdVerifyPwd, [](const Call& c) { return VerifyPwdCommand(c.a1, c.a2, c.a3); }},
    {u"changepwd", kCmdChangePwd, [](const Call& c) { return ChangePwdCommand(c.a1, c.a2, c.a3, c.a4); }},
};

// Every code from the first to the last but 21, once each and in order, so that a code
// is the entry's place in the table.
constexpr bool CodesInOrder() {
  // Trace: expected starts at 1. After the entry for 20, it becomes 21 and is bumped to 22 before
  // the next comparison.
  CommandCode expected = kFirstCommand;
  for (const CommandEntry& entry : kCommands) {
    if (expected == 21) ++expected;
    if (entry.code != expected || entry.name == nullptr || entry.handler == nullptr) return false;
    ++expected;
  }
  // With the 32 entries 1..20 and 22..33, expected ends at 34. A missing or extra entry leaves it
  // elsewhere, so it fails as well.
  return expected == kLastCommand + 1;
}
// Adding, reordering or dropping an entry without keeping this order stops the build instead of
// misrouting codes at run time.
static_assert(CodesInOrder(), "the command table must list codes 1 to 33 without 21, in order");

}  // namespace

std::span<const CommandEntry> CommandTable() { return kCommands; }

const CommandEntry* FindCommandByCode(CommandCode code) {
  // Rejects codes outside 1..33 and 21 before indexing, so the array is never read out of bounds.
  if (code < kFirstCommand || code > kLastCommand || code == 21) return nullptr;
  // Code 20 maps to index 19. Code 22 (set_Log) maps to index 20, the slot 21 would have taken.
  return &kCommands[code < 21 ? code - 1 : code - 2];
}

CommandCode LookupCommandCode(const VARIANT& name) {
  // An integer passes through unchecked, so 21 or 99 comes back as is. FindCommandByCode then
  // answers null for it.
  if (name.vt == VT_I4) return name.lVal;
  if (name.vt != VT_BSTR) return kNoCommand;
  // Linear search with an exact, case-sensitive compare: "Set_Log" matches nothing, and only
  // "set_Log" does.
  const auto found = std::find_if(std::begin(kCommands), std::end(kCommands), [&](const CommandEntry& entry) {
    return Platform::WStringView(entry.name) == Platform::WStringView(name.bstrVal);
  });
  return found == std::end(kCommands) ? kNoCommand : found->code;
}

}  // namespace Kavrel
