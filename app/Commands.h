// The script commands the application answers itself, one function each, called by
// DispatchCommand with the arguments it was given (read, never changed). Each returns a
// fresh result; VT_EMPTY unless the command has a value.
#pragma once

#include "common/Variant.h"
#include "ui/IBSDialog.h"

namespace Kavrel {

// The message texts of the argument checks.
inline constexpr Platform::WCHAR kSaveSettingsKeyError[] = u"save_settings第2个参数应该为String类型！";
inline constexpr Platform::WCHAR kSaveSettingsValueError[] = u"save_settings第3个参数使用了不支持的类型！";
inline constexpr Platform::WCHAR kLoadSettingsKeyError[] = u"load_settings第2个参数应该为String类型！";
inline constexpr Platform::WCHAR kLoadSettingsDefaultError[] = u"load_settings第3个参数使用了不支持的类型！";
inline constexpr Platform::WCHAR kUpdateKeyInfoIndexError[] = u"update_key_info第2个参数应该为int类型！";
inline constexpr Platform::WCHAR kErrorInstruction[] = u"错误";

// The assistant server's base address when the deployment names none.
inline constexpr char kDefaultServerBase[] = "https://assistant.kavrelbank.example:8888/Assistant_Manage_Pelcor/";
// The uninstall key of the bank's online-banking client, whose DisplayIcon is the
// client's program.
inline constexpr Platform::WCHAR kClientUninstallKey[] = u"KavrelBankClient";

// Only web addresses go to the shell: addresses come from the bank's server, and a file
// path or another scheme there would start a program instead of a page.
bool IsWebUrl(Platform::WStringView url);

// Shows an argument error: the message as text, instruction "错误", the error icon, no
// owner, titled with the product name.
void ShowArgumentError(const Platform::WCHAR* message);

// The 16-bit field of a script value, as the commands that test a flag read it: the
// boolean of VT_BOOL, the low 16 bits of an integer, 0 for anything else.
std::int16_t Low16(const VARIANT& value);

// save_settings (key, value): an integer, string or boolean (stored as -1 or 0) into
// the "Settings" section.
VARIANT SaveSettingsCommand(const VARIANT& key, const VARIANT& value);
// load_settings (key, default): the stored value in the type of the default.
VARIANT LoadSettingsCommand(const VARIANT& key, const VARIANT& fallback);

// messagebox (text, kind): a message owned by the dialog's window.
VARIANT MessageBoxCommand(UI::IBSDialog* host, const VARIANT& text, const VARIANT& kind);
// open_ie (url): the http or https URL opens in the user's browser.
VARIANT OpenIeCommand(const VARIANT& url);
// mini_size: minimises the dialog's window.
VARIANT MiniSizeCommand(UI::IBSDialog* host);
// delay_ms (milliseconds): waits while serving the calling thread's messages.
VARIANT DelayMsCommand(const VARIANT& milliseconds);
// call_js (name, v1, v2, v3): calls the page function `name` with (v3, v2, v1).
VARIANT CallJsCommand(UI::IBSDialog* host, const VARIANT& name, const VARIANT& v1, const VARIANT& v2,
                      const VARIANT& v3);
// do_extra_startup: the program's single argument, else "Normal".
VARIANT DoExtraStartupCommand();
// The same for a given command line (program first, split as the shell does).
Platform::WString ExtraStartupArgument(Platform::WStringView commandLine);

// get_config: loads the check list from the setting "ConfigUrl" (else the server's
// getXML2) and reports every item to the page; a failed load tells the user and quits.
VARIANT GetConfigCommand(UI::IBSDialog* host);
// get_data (name): a "data" value of the check list.
VARIANT GetDataCommand(const VARIANT& name);
// open_client: starts the bank's client (1), or offers its download page (0).
VARIANT OpenClientCommand();
// do_check, do_fix, do_install, do_uninstall: the executor's JSON answer.
VARIANT RunCheckCommand(const VARIANT& item, bool checkOnly, bool uninstall);

// http_post (url): the answer's body to a POST without a body; "" when none came or
// the argument is not a string.
VARIANT HttpPostCommand(const VARIANT& url);
// http_request (url, data, method): data sent by GET (method exactly "GET") or POST;
// the answer's text. Nothing is sent, and nothing returned, unless url and data are
// strings and url is not empty.
VARIANT HttpRequestCommand(const VARIANT& url, const VARIANT& data, const VARIANT& method);

// set_Log (text): the text in UTF-8 as one line of the log.
VARIANT SetLogCommand(const VARIANT& text);
// debug_print (text, line end): hands the text (and "\r\n" when the flag is -1) to the
// trace hook, which writes nothing.
VARIANT DebugPrintCommand(const VARIANT& text, const VARIANT& lineEnd);

// update_key_info (key index, provider name): refreshes the key record of the index
// from that provider; the result is the index as VT_I4. An index that is not VT_I4
// shows the argument error and answers VT_EMPTY.
VARIANT UpdateKeyInfoCommand(const VARIANT& index, const VARIANT& provider);
// is_key_connect (key ids, key index): true when a device of one of the "|"-separated
// ids is attached; then the key is marked selected and its certificate fields are read
// from the provider the page's record names. VT_EMPTY unless the ids are a string.
VARIANT IsKeyConnectCommand(const VARIANT& keyIds, const VARIANT& index);
// Get_DeviceInfo (true: the device description, false: the activity record); see
// app/DeviceReport.h.
VARIANT GetDeviceInfoCommand(const VARIANT& description);
// Get_SM_info (provider name): the certificate summary of the provider's key.
VARIANT GetSmInfoCommand(const VARIANT& provider);
// verifypwd (serial, key id, PIN) and changepwd (serial, key id, old PIN, new PIN): the
// key type's PIN handler decides; VT_EMPTY when the key type has none. verifypwd
// answers "10000" for a right PIN, else the attempts left; changepwd a boolean.
VARIANT VerifyPwdCommand(const VARIANT& serial, const VARIANT& keyId, const VARIANT& pin);
VARIANT ChangePwdCommand(const VARIANT& serial, const VARIANT& keyId, const VARIANT& oldPin, const VARIANT& newPin);

// quit and restart_app: the application's Quit and RestartApp; restart_app also asks
// the exit sequence not to start the tray program.
VARIANT QuitCommand();
VARIANT RestartAppCommand();

// get_version (which, default): "ieversion" gives the Internet Explorer version,
// "sysversion" the system's name ("Windows 10" on Windows 10); nothing for any other
// value. The default the page passes is not used.
VARIANT GetVersionCommand(const VARIANT& which);

// start_with_boot (enable): the logon task and the Run value of the program's own file,
// written or removed; no value.
VARIANT StartWithBootCommand(const VARIANT& enable);

// reset_chrome and reset_firefox: the browser's reset hook, then its trusted-page hook
// with the check list's "trusturl"; no value whatever the hooks report.
VARIANT ResetChromeCommand();
VARIANT ResetFirefoxCommand();

}  // namespace Kavrel
