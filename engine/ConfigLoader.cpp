// Fetching the check list: from the assistant server (with the optional local cache
// and kept copy) or from a file, then into the process-wide document.
#include <algorithm>
#include <cstdint>

#include "common/Digest.h"
#include "common/FeatureSwitches.h"
#include "engine/ConfigDocument.h"
#include "net/Download.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/kernel/WinPath.h"
#include "platform/resources/Resources.h"
#include "platform/shell/ShellFolders.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;

constexpr DWORD kReadChunk = 1024 * 1024;
// Files up to this size are read into a body sized for them at once.
constexpr std::uint64_t kLargestPresized = std::uint64_t{1} << 30;

bool StartsWithHttp(const WCHAR* source) {
  static constexpr WStringView kHttp = u"http";
  for (std::size_t i = 0; i < kHttp.size(); ++i) {
    if (source[i] == u'\0') return false;
    if (ToUpperChar(source[i]) != ToUpperChar(kHttp[i])) return false;
  }
  return true;
}

// The URL up to and including its last "/": the place relative download addresses
// of the document are taken against.
std::string BaseOf(WStringView url) {
  const std::size_t slash = url.rfind(u'/');
  return Utf16ToUtf8(slash == WStringView::npos ? WStringView() : url.substr(0, slash + 1));
}

// Writes the whole body, replacing any earlier file. Failure only costs the copy.
void WriteWholeFile(const WString& path, const std::string& body, DWORD attributes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  std::size_t offset = 0;
  while (offset < body.size()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(body.size() - offset, kReadChunk));
    DWORD written = 0;
    if (!WriteFile(file, body.data() + offset, chunk, &written, nullptr) || written == 0) break;
    offset += written;
  }
  CloseHandle(file);
}

// "item.dat" in the program's folder.
WString KeptCopyPath() {
  const WString program = ModuleFileName();
  const std::size_t slash = program.rfind(u'\\');
  return (slash == WString::npos ? WString() : program.substr(0, slash + 1)) + u"item.dat";
}

// The cache file of a URL: "Content.IE5" below Temporary Internet Files, named after
// the MD5 of the URL's UTF-8 bytes. Empty when the folder cannot be had.
WString CacheFilePath(WStringView url) {
  WCHAR cache[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_INTERNET_CACHE, nullptr, SHGFP_TYPE_CURRENT, cache))) return {};
  const WString folder = PathAppend(cache, u"Content.IE5");
  const int created = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  if (created != static_cast<int>(ERROR_SUCCESS) && created != static_cast<int>(ERROR_ALREADY_EXISTS))
    return {};
  return PathAppend(folder, Utf8ToUtf16(TextDigest(Utf16ToUtf8(url), DigestAlgorithm::MD5) + ".mdc"));
}

}  // namespace

HRESULT GetFileContent(WStringView path, std::string& body) {
  body.clear();
  const WString name(path);
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());

  // Read straight into the body, sized by what the file announces (one byte more, to
  // see its end in the same pass); a file that grows meanwhile is read on in chunks.
  HRESULT status = S_OK;
  LARGE_INTEGER announced{};
  const bool known = GetFileSizeEx(file, &announced) && announced.QuadPart >= 0 &&
                     static_cast<std::uint64_t>(announced.QuadPart) < kLargestPresized;
  body.resize(known ? static_cast<std::size_t>(announced.QuadPart) + 1 : kReadChunk);
  std::size_t used = 0;
  for (;;) {
    if (used == body.size()) body.resize(used + kReadChunk);
    const auto want = static_cast<DWORD>(std::min<std::size_t>(body.size() - used, kReadChunk));
    DWORD read = 0;
    if (!ReadFile(file, body.data() + used, want, &read, nullptr)) {
      status = HRESULT_FROM_WIN32(GetLastError());
      // A failing read reports an error; make sure it never reads as success.
      if (SUCCEEDED(status)) status = E_FAIL;
      used = 0;
      break;
    }
    if (read == 0) break;
    used += read;
  }
  body.resize(used);
  CloseHandle(file);
  return status;
}

HRESULT LoadConfiguration(const WCHAR* source) {
  // Readers see the old document discarded at once, then the new one whole.
  PublishConfigDocument(nullptr);
  auto loaded = std::make_shared<ConfigDocument>();
  ConfigDocument& document = *loaded;

  std::string body;
  HRESULT status = S_OK;
  bool downloaded = false;
  bool fromCache = false;
  WString cacheFile;

  if (IS_INTRESOURCE(source)) return E_NOTIMPL;
  const WStringView sourceText(source);
  if (!StartsWithHttp(source)) {
    status = GetFileContent(sourceText, body);
  } else {
    status = Network::GetHttp(sourceText, body);
    downloaded = SUCCEEDED(status);
    document.SetRootAttribute("base", BaseOf(sourceText));
    if (GetFeatureSwitch(kSwitchConfigCache) != 0) {
      cacheFile = CacheFilePath(sourceText);
      if (!downloaded && !cacheFile.empty()) {
        status = GetFileContent(cacheFile, body);
        fromCache = SUCCEEDED(status);
      }
    }
  }
  // A failed load leaves the document empty, "base" included.
  if (FAILED(status)) {
    KAVREL_TRACE(config, "%s: not loaded (%#x)", Utf16ToUtf8(sourceText).c_str(), static_cast<unsigned>(status));
    return status;
  }

  if (!document.ParseConfiguration(body)) {
    KAVREL_TRACE(config, "%s: %zu bytes that do not decrypt or parse", Utf16ToUtf8(sourceText).c_str(), body.size());
    return E_FAIL;
  }
  KAVREL_TRACE(config, "%s: %u items%s", Utf16ToUtf8(sourceText).c_str(), document.GetItemCount(),
               fromCache ? " (from the cache)" : "");
  PublishConfigDocument(std::move(loaded));

  // Copies are made of a download that parsed only: an error page or a damaged body
  // must not replace a good copy.
  if (downloaded) {
    if (GetFeatureSwitch(kSwitchKeepConfigCopy) != 0)
      WriteWholeFile(KeptCopyPath(), body, FILE_ATTRIBUTE_NORMAL);
    if (!cacheFile.empty()) WriteWholeFile(cacheFile, body, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  }
  return fromCache ? S_FALSE : S_OK;
}

}  // namespace Kavrel::Assistant
