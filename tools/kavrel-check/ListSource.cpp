/*
 * Finds the check list's address and loads it into the process-wide configuration document.
 * LoadList reads the bytes over HTTP or from a file, parses them into a fresh document, and
 * publishes it only after that succeeds, recording the address and a digest for the report.
 */
#include "ListSource.h"

#include <openssl/evp.h>

#include <memory>

#include "app/Commands.h"
#include "common/Deployment.h"
#include "engine/ConfigDocument.h"
#include "net/Download.h"
#include "platform/kernel/HexText.h"
#include "platform/kernel/Text.h"
#include "platform/registry/Registry.h"

namespace Kavrel::CheckTool {
namespace {

using namespace Kavrel::Platform;

// One-shot SHA-256 through OpenSSL, turned into lower-case hex by LowerHex; if the digest call
// fails the result is an empty string.
std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr)) return {};
  return LowerHex(std::string_view(reinterpret_cast<const char*>(digest), size));
}

// Sets the ASCII lower-case bit on each of the first four characters, so addresses starting with
// http or HTTPS in any case count as web addresses; shorter addresses are read as files.
bool IsHttp(const std::string& address) {
  return address.size() >= 4 && (address[0] | 0x20) == 'h' && (address[1] | 0x20) == 't' &&
         (address[2] | 0x20) == 't' && (address[3] | 0x20) == 'p';
}

// The program's settings live under its own name, not this tool's.
WString ConfigUrlSetting() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Kavrel\\Tarnvik\\Settings", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return {};
  // Room for 2048 UTF-16 characters; a longer value makes the query fail and reads as no setting.
  // The returned byte count includes the terminating NULs, trimmed below.
  WString value(2048, u'\0');
  DWORD type = 0;
  DWORD bytes = static_cast<DWORD>(value.size() * sizeof(WCHAR));
  const bool read = RegQueryValueExW(key, u"ConfigUrl", nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                                     &bytes) == ERROR_SUCCESS &&
                    type == REG_SZ;
  RegCloseKey(key);
  if (!read) return {};
  value.resize(bytes / sizeof(WCHAR));
  while (!value.empty() && value.back() == u'\0') value.pop_back();
  return value;
}

}  // namespace

std::string ProgramListAddress() {
  const WString setting = ConfigUrlSetting();
  if (!setting.empty()) return Utf16ToUtf8(setting);
  // The base is joined to getXML2 with nothing in between, so a base ending in a slash yields base
  // then getXML2.
  std::string base = Deployment().serverBase;
  if (base.empty()) base = kDefaultServerBase;
  return base + "getXML2";
}

bool LoadList(const std::string& address, LoadedList& list, std::string& error) {
  // Unpublishing first means no earlier list stays published after any failure below.
  Assistant::PublishConfigDocument(nullptr);
  auto document = std::make_shared<Assistant::ConfigDocument>();
  const WString source = Utf8ToUtf16(address);
  std::string body;
  HRESULT status = S_OK;
  if (IsHttp(address)) {
    status = Network::GetHttp(source, body);
    // Relative addresses in the list are taken against the folder of the list's URL.
    const std::size_t slash = address.rfind('/');
    // Example: for x/y/list.xml the base is x/y/; an address without a slash gives an empty base.
    document->SetRootAttribute("base", slash == std::string::npos ? std::string() : address.substr(0, slash + 1));
  } else {
    status = Assistant::GetFileContent(source, body);
  }
  char code[16];
  std::snprintf(code, sizeof code, "0x%08x", static_cast<unsigned>(status));
  if (FAILED(status)) {
    error = "cannot read the check list " + address + " (" + code + ")";
    return false;
  }
  if (!document->ParseConfiguration(body)) {
    error = "the check list " + address +
            " does not decrypt or parse (wrong key in deployment.ini, a bad signature, or not a check list)";
    return false;
  }
  list.address = address;
  list.sha256 = Sha256Hex(body);
  Assistant::PublishConfigDocument(std::move(document));
  return true;
}

}  // namespace Kavrel::CheckTool
