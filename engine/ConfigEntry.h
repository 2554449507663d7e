// One entry of the check list: a child element of a category or an item ("entry",
// "detect", "installer" or "uninstaller"). Its texts are UTF-8 exactly as the document
// holds them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "net/Download.h"

namespace Kavrel::Assistant {

using ConfigAttributes = std::map<std::string, std::string>;

// The attribute rules of the whole document (root, items, entries): a name is stored
// lower-cased (ASCII), an empty value is not stored, a later value for the same name
// replaces the earlier one; look-ups take the name exactly as given.
void StoreConfigAttribute(ConfigAttributes& attributes, std::string_view name, std::string value);
const std::string& FindConfigAttribute(const ConfigAttributes& attributes, std::string_view name);

struct ConfigEntry {
  // Code of the last check or fix of this entry; 0 after parsing.
  std::int32_t state = 0;
  // The element's character data: the subject of the entry (a path, a key, a URL ...).
  std::string text;
  // The element's attributes, names lower-cased; empty values are not stored.
  ConfigAttributes attributes;
  // Progress of a download made while repairing this entry. Never read from the
  // document: the installer sets both before it repairs the entry.
  Network::DownloadNotifyFunction downloadObserver = nullptr;
  std::int32_t observerContext = 0;

  // The stored value, or an empty text. Names are looked up exactly as given: callers
  // use lower-case names.
  const std::string& GetAttribute(std::string_view name) const;

  // Stores an attribute as the document reader does: the name lower-cased (ASCII), an
  // empty value skipped, a later value for the same name replacing the earlier one.
  void SetAttribute(std::string_view name, std::string value);
};

}  // namespace Kavrel::Assistant
