#include "app/DispatchCommand.h"

#include "app/AssistantApp.h"
#include "app/Commands.h"

namespace Kavrel {

namespace {

const VARIANT& Arg(const VARIANT* value) {
  static const VARIANT kEmpty;
  return value ? *value : kEmpty;
}

}  // namespace

VARIANT DispatchCommand(UI::IBSDialog* host, const VARIANT* name, const VARIANT* a1, const VARIANT* a2,
                        const VARIANT* a3, const VARIANT* a4) {
  const VARIANT& v1 = Arg(a1);
  const VARIANT& v2 = Arg(a2);
  const VARIANT& v3 = Arg(a3);
  const VARIANT& v4 = Arg(a4);

  // One line per command. The commands whose work belongs to other parts of the program
  // answer VT_EMPTY until that work is there; each FIXME names what plugs in.
  switch (App().LookupCommandCode(Arg(name))) {
    case kCmdGetConfig:
      return GetConfigCommand(host);
    case kCmdSaveSettings:
      return SaveSettingsCommand(v1, v2);
    case kCmdLoadSettings:
      return LoadSettingsCommand(v1, v2);
    case kCmdMessageBox:
      return MessageBoxCommand(host, v1, v2);
    case kCmdOpenIe:
      return OpenIeCommand(v1);
    case kCmdGetData:
      return GetDataCommand(v1);
    case kCmdIsKeyConnect:  // FIXME: USB key detection.
      return {};
    case kCmdDoCheck:
      return RunCheckCommand(v1, true, false);
    case kCmdDoFix:
    case kCmdDoInstall:  // the same call as do_fix
      return RunCheckCommand(v1, false, false);
    case kCmdDoUninstall:
      return RunCheckCommand(v1, false, true);
    case kCmdGetVersion:  // FIXME: system information (GetIEVersion, GetOsDisplayName).
      return {};
    case kCmdDebugPrint:
      return DebugPrintCommand(v1, v2);
    case kCmdDelayMs:
      return DelayMsCommand(v1);
    case kCmdCallJs:
      return CallJsCommand(host, v1, v2, v3, v4);
    case kCmdDoExtraStartup:
      return DoExtraStartupCommand();
    case kCmdCheckUpdate:  // FIXME: the update check.
      return {};
    case kCmdUpdateKeyInfo:
      if (v1.vt != VT_I4) {
        ShowArgumentError(kUpdateKeyInfoIndexError);
        return {};
      }
      // FIXME: RefreshKeyInfo of the key certificates; its result is a1 as VT_I4.
      return {};
    case kCmdRestartApp:
      return RestartAppCommand();
    case kCmdHttpPost:
      // Without a URL string the page gets an empty string, not undefined.
      if (v1.vt != VT_BSTR) return Variant::Bstr(u"");
      return {};  // FIXME: the generic HTTP commands post to the URL.
    case kCmdSetLog:
      return SetLogCommand(v1);
    case kCmdGetSmInfo:  // FIXME: key certificates (certificate summary).
      return {};
    case kCmdMiniSize:
      return MiniSizeCommand(host);
    case kCmdQuit:
      return QuitCommand();
    case kCmdHttpRequest:  // FIXME: the generic HTTP commands.
      return {};
    case kCmdOpenClient:
      return OpenClientCommand();
    case kCmdGetDeviceInfo:  // FIXME: the device report.
      return {};
    case kCmdStartWithBoot:  // FIXME: start with boot (Run value and logon task).
      return {};
    case kCmdResetChrome:   // FIXME: browser resets of the add-on points.
    case kCmdResetFirefox:  // FIXME: browser resets of the add-on points.
      return {};
    case kCmdVerifyPwd:  // FIXME: PIN handlers of the key certificates.
    case kCmdChangePwd:  // FIXME: PIN handlers of the key certificates.
      return {};
    default:  // unknown names, codes outside 1..33 and 21: not an error
      return {};
  }
}

}  // namespace Kavrel
