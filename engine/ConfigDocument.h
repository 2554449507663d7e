// The check list: the one process-wide document that says what the program checks,
// repairs, installs and uninstalls. It is fetched from the bank's assistant server (or
// read from a file), decrypted and parsed by LoadConfiguration; everything else only
// reads it. Texts are UTF-8 exactly as the XML reader returns them.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ConfigEntry.h"
#include "platform/kernel/WinTypes.h"

namespace Kavrel::Assistant {

// One "item" element: a product or setting shown on the check screen.
struct ConfigItem {
  // Names lower-cased, empty values not stored (as for entries).
  std::map<std::string, std::string> attributes;
  std::vector<ConfigEntry> detects;
  std::vector<ConfigEntry> installers;
  std::vector<ConfigEntry> uninstallers;

  const std::string& GetAttribute(std::string_view name) const;
  void SetAttribute(std::string_view name, std::string value);
};

// A named check category: the "entry" children of every "config" element of one type.
struct ConfigCategory {
  std::string type;
  std::vector<ConfigEntry> entries;
};

class ConfigDocument {
 public:
  // Empties every map and list, the application record included.
  void Clear();

  // Number of items; the item at index (from 0) or null when index >= count.
  std::uint32_t GetItemCount() const;
  ConfigItem* GetItem(std::uint32_t index);

  // The category whose type equals `type` exactly; when there is none, a new empty one
  // appended to the list if create is true, else null. Categories never move: a
  // reference stays valid until the next load.
  ConfigCategory* FindCategory(std::string_view type, bool create);

  // The value of the "data" element with exactly this name, or an empty text.
  const std::string& GetDataValue(std::string_view name) const;
  // A root attribute (lower-case name) or an empty text.
  const std::string& GetRootAttribute(std::string_view name) const;
  // An empty text or one holding "://" unchanged; anything else is appended to the
  // root attribute "base".
  std::string ResolveUrl(std::string_view text) const;

  // The program's own record ("appinfo"); its uninstallers stay empty.
  ConfigItem& GetApplicationRecord();

  // Builds the document from a body as the server sends it: decrypted first (with the
  // deployment's private key) when the encrypted-configuration switch is set. Adds to
  // what the document holds: the loader empties it first and may have set "base",
  // which a non-empty "base" of the root replaces. False (and an empty document) when
  // the body cannot be decrypted or parsed, or its root is not "checkitems".
  bool ParseConfiguration(const std::string& body);

  // Root attributes are stored by the loader too ("base").
  void SetRootAttribute(std::string_view name, std::string value);

 private:
  std::map<std::string, std::string> rootAttributes_;
  std::map<std::string, std::string, std::less<>> dataValues_;
  std::deque<ConfigCategory> categories_;
  std::vector<ConfigItem> items_;
  ConfigItem applicationRecord_;
};

// The process-wide document, kept as a shared snapshot: a reader takes the current one
// and keeps it for its whole operation, and a reload builds its document aside and
// publishes it whole. A reader therefore never sees a half-parsed list, and the items
// and categories it points into stay valid while it holds the snapshot, even when
// another caller reloads meanwhile. (Entries' check states are written during checks;
// the page runs checks one after another.)
std::shared_ptr<ConfigDocument> TheConfigDocument();
// Makes `document` the process-wide one (null: an empty document).
void PublishConfigDocument(std::shared_ptr<ConfigDocument> document);

// Loads the process-wide document from an http or https URL (first four characters
// "http", any case) or a local file path. The previous document is discarded first,
// whatever the outcome (an empty one is published while the new one loads). Returns 0 on success; 1 when the document came from the local
// cache; E_NOTIMPL when source is a resource identifier (IS_INTRESOURCE) rather than a
// text; E_FAIL when the body cannot be decrypted or parsed; otherwise the failure of
// the download or the file read.
Platform::HRESULT LoadConfiguration(const Platform::WCHAR* source);

// Reads a whole file (a Windows path) into body: opened for reading, sharing read,
// existing files only. 0 or the HRESULT of the Win32 error.
Platform::HRESULT GetFileContent(Platform::WStringView path, std::string& body);

}  // namespace Kavrel::Assistant
