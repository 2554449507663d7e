/*
 * Implements the attribute rules shared by the whole document: names are ASCII lower-cased on
 * store, empty values are dropped, and ConfigEntry's two accessors simply forward to these free
 * functions.
 */
#include "engine/ConfigEntry.h"

namespace Kavrel::Assistant {

void StoreConfigAttribute(ConfigAttributes& attributes, std::string_view name, std::string value) {
  // An empty value returns before the insert, so any earlier value stored for the same name stays
  // in place.
  if (value.empty()) return;
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  attributes.insert_or_assign(std::move(lower), std::move(value));
}

const std::string& FindConfigAttribute(const ConfigAttributes& attributes, std::string_view name) {
  static const std::string empty;
  auto it = attributes.find(std::string(name));
  return it == attributes.end() ? empty : it->second;
}

const std::string& ConfigEntry::GetAttribute(std::string_view name) const {
  return FindConfigAttribute(attributes, name);
}

void ConfigEntry::SetAttribute(std::string_view name, std::string value) {
  StoreConfigAttribute(attributes, name, std::move(value));
}

}  // namespace Kavrel::Assistant
