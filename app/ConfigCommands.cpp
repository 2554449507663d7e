// get_config, get_data and open_client: the commands that load and read the check list.
#include <atomic>

#include "app/AssistantApp.h"
#include "app/Commands.h"
#include "app/SettingsStore.h"
#include "common/Deployment.h"
#include "common/MessageBox.h"
#include "engine/ConfigDocument.h"
#include "platform/kernel/Text.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Shell.h"
#include "platform/user/Window.h"

namespace Kavrel {

using namespace Platform;
using Assistant::ConfigItem;
using Assistant::TheConfigDocument;

namespace {

// Numbers the USB-key items that get_config reports, across loads; never reset.
std::atomic<std::uint32_t> g_keyCounter{0};

// A non-empty ConfigUrl setting wins. Otherwise "getXML2" is appended directly to the deployment
// base (or the default), so the base needs its own trailing slash.
WString ConfigUrl() {
  WString url = Settings().GetProfileString(u"Settings", u"ConfigUrl", u"");
  if (!url.empty()) return url;
  std::string base = Deployment().serverBase;
  if (base.empty()) base = kDefaultServerBase;
  return Utf8ToUtf16(base) + u"getXML2";
}

// Calls a page function of three arguments (index, key, value); the bridge takes the
// arguments last-first.
void CallPage(UI::IBSDialog* host, WStringView function, std::uint32_t index, const std::string& key,
              const std::string& value) {
  // Without a dialog nothing is sent, so the loader can run with no page.
  if (!host) return;
  // Stored value, key, index, so that after the bridge's reversal the page receives (index, key,
  // value).
  const VARIANT args[3] = {Variant::Bstr(Utf8ToUtf16(value)), Variant::Bstr(Utf8ToUtf16(key)), Variant::UI4(index)};
  host->CallScript(function, args, 3, nullptr);
}

// The page gets name, type, then for keys the key attributes, and flag last. Key records use the
// running key counter, not the item index. If items 0 and 3 are keys, they go out as keys 0 and 1.
// Empty key attributes are skipped, and "flag" is sent as "type".
void ReportItem(UI::IBSDialog* host, std::uint32_t index, const ConfigItem& item) {
  CallPage(host, u"setItemInfo", index, "name", item.GetAttribute("name"));
  CallPage(host, u"setItemInfo", index, "type", item.GetAttribute("type"));
  if (item.GetAttribute("type") == "key") {
    const std::uint32_t key = g_keyCounter.load();
    static constexpr const char* kKeyAttributes[] = {"name", "flag", "keyid", "cspname"};
    for (const char* attribute : kKeyAttributes) {
      const std::string& value = item.GetAttribute(attribute);
      if (value.empty()) continue;
      CallPage(host, u"setKeyInfo", key, std::string_view(attribute) == "flag" ? "type" : attribute, value);
    }
    g_keyCounter.fetch_add(1);
  }
  CallPage(host, u"setItemInfo", index, "flag", item.GetAttribute("flag"));
}

// The REG_SZ value DisplayIcon of the client's uninstall key; empty when it is missing
// or of another type.
WString ClientDisplayIcon() {
  const WString subKey = WString(u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kClientUninstallKey;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  WString value;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, u"DisplayIcon", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
    // The first query gave the size in bytes. One extra WCHAR keeps room for a terminator when the
    // stored value lacks one.
    WString buffer(size / sizeof(WCHAR) + 1, u'\0');
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(WCHAR));
    if (RegQueryValueExW(key, u"DisplayIcon", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
      // Keeps only the bytes actually written, then the loop strips any trailing NULs.
      buffer.resize(bytes / sizeof(WCHAR));
      while (!buffer.empty() && buffer.back() == u'\0') buffer.pop_back();
      value = std::move(buffer);
    }
  }
  RegCloseKey(key);
  return value;
}

}  // namespace

VARIANT GetConfigCommand(UI::IBSDialog* host) {
  const WString url = ConfigUrl();
  // A negative result tells the user and ends the main loop through Quit. The page gets VT_EMPTY
  // and no items.
  if (Assistant::LoadConfiguration(url.c_str()) < 0) {
    ShowMessageBox(u"获取配置失败，请检查您的网络。", kErrorInstruction, kProductNameStringId, 5, nullptr);
    Quit();
    return {};
  }
  // The items reported are those of one document, even if another load starts meanwhile.
  const std::shared_ptr<Assistant::ConfigDocument> document = TheConfigDocument();
  // Items for which GetItem answers null are skipped without renumbering, so the page's indexes
  // still match the document.
  const std::uint32_t count = document->GetItemCount();
  for (std::uint32_t index = 0; index < count; ++index) {
    if (const ConfigItem* item = document->GetItem(index)) ReportItem(host, index, *item);
  }
  return {};
}

VARIANT GetDataCommand(const VARIANT& key) {
  if (key.vt != VT_BSTR) return {};
  // A key that is not a string answers VT_EMPTY without touching the document.
  return Variant::Bstr(Utf8ToUtf16(TheConfigDocument()->GetDataValue(Utf16ToUtf8(key.bstrVal))));
}

VARIANT OpenClientCommand() {
  const WString client = ClientDisplayIcon();
  if (!client.empty()) {
    ShellExecuteW(nullptr, u"open", client.c_str(), nullptr, nullptr, SW_SHOW);
    return Variant::I4(1);
  }
  // The message is shown whether or not client_url is a usable address. The shell opens it only
  // when IsWebUrl accepts it, and the answer is 0 either way.
  const WString downloadPage = Utf8ToUtf16(TheConfigDocument()->GetDataValue("client_url"));
  ShowMessageBox(u"未检测到网银客户端安装，点击确定前往下载.", u"提示", kProductNameStringId, 0, nullptr);
  if (IsWebUrl(downloadPage)) ShellExecuteW(nullptr, u"open", downloadPage.c_str(), nullptr, nullptr, SW_SHOW);
  return Variant::I4(0);
}

}  // namespace Kavrel
