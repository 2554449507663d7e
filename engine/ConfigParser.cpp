// Reading the check list's XML into the document. The search rules are part of the
// format: "config", "data" and "appinfo" are each looked for from the first child of
// the root, but "item" only from the last "data" element onwards, so an item written
// before a data element is not part of the list.
#include <fstream>
#include <sstream>

#include "common/Deployment.h"
#include "common/FeatureSwitches.h"
#include "common/LogFile.h"
#include "engine/ConfigCrypto.h"
#include "engine/ConfigDocument.h"
#include "engine/ConfigSignature.h"
#include "engine/XmlCursor.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"

namespace Kavrel::Assistant {
namespace {

ConfigEntry ReadEntry(const XmlCursor& xml) {
  ConfigEntry entry;
  entry.text = xml.GetData();
  for (auto& [name, value] : xml.GetAttributes()) entry.SetAttribute(name, std::move(value));
  return entry;
}

// Every child element called `name` of the current position's level, from the first.
void ReadEntries(XmlCursor& xml, std::string_view name, std::vector<ConfigEntry>& entries) {
  xml.ResetPos();
  while (xml.FindElem(name)) entries.push_back(ReadEntry(xml));
}

void ReadAttributes(const XmlCursor& xml, ConfigAttributes& attributes) {
  for (auto& [name, value] : xml.GetAttributes()) StoreConfigAttribute(attributes, name, std::move(value));
}

// A deployment that names a signing key takes only lists signed with its private half;
// a refusal is logged with its reason. Without the setting every list is taken.
bool SignedAsTheDeploymentRequires(const std::string& plain) {
  const std::filesystem::path keyFile = Deployment().signingPublicKey;
  if (keyFile.empty()) return true;
  std::ifstream in(keyFile, std::ios::binary);
  std::ostringstream key;
  key << in.rdbuf();
  const SignatureCheck check = VerifyConfigSignature(plain, in ? key.str() : std::string());
  if (check == SignatureCheck::kValid) return true;
  const std::string line = "配置文件签名校验失败，拒绝加载：" + std::string(SignatureCheckText(check));
  g_logFile.WriteLog(Platform::Utf8ToCp936(line).c_str());
  KAVREL_TRACE(config, "check list refused: %s", SignatureCheckText(check));
  return false;
}

}  // namespace

bool ConfigDocument::ParseConfiguration(const std::string& body) {
  XmlCursor xml;
  const bool encrypted = GetFeatureSwitch(kSwitchEncryptedConfig) != 0;
  const std::string plain = encrypted ? DecryptWithDeploymentKey(body) : std::string();
  const std::string& text = encrypted ? plain : body;
  const bool parsed = SignedAsTheDeploymentRequires(text) && xml.SetDoc(text);
  if (!parsed || !xml.FindElem("checkitems")) {
    Clear();
    return false;
  }

  ReadAttributes(xml, rootAttributes_);
  xml.IntoElem();

  while (xml.FindElem("config")) {
    ConfigCategory* category = FindCategory(xml.GetAttrib("type"), true);
    xml.IntoElem();
    while (xml.FindElem("entry")) category->entries.push_back(ReadEntry(xml));
    xml.OutOfElem();
  }

  xml.ResetPos();
  while (xml.FindElem("data")) dataValues_.insert_or_assign(xml.GetAttrib("name"), xml.GetData());

  // Deliberately no reset: items follow the last data element.
  while (xml.FindElem("item")) {
    ConfigItem& item = items_.emplace_back();
    ReadAttributes(xml, item.attributes);
    xml.IntoElem();
    ReadEntries(xml, "detect", item.detects);
    ReadEntries(xml, "installer", item.installers);
    ReadEntries(xml, "uninstaller", item.uninstallers);
    xml.OutOfElem();
  }

  xml.ResetPos();
  while (xml.FindElem("appinfo")) {
    ReadAttributes(xml, applicationRecord_.attributes);
    xml.IntoElem();
    ReadEntries(xml, "detect", applicationRecord_.detects);
    ReadEntries(xml, "installer", applicationRecord_.installers);
    xml.OutOfElem();
  }
  return true;
}

}  // namespace Kavrel::Assistant
