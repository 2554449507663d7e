/*
 * Holds one parsed check list: root attributes, named data values, categories, items and an
 * application record. Lookups return references or pointers into these containers, and a missing
 * name yields a shared empty string. One document is published for the whole process behind a
 * mutex as a shared_ptr. Readers take their own reference, so replacing the document never pulls
 * it from under a running check.
 */
#include "engine/ConfigDocument.h"

#include <mutex>
#include <utility>

namespace Kavrel::Assistant {

const std::string& ConfigItem::GetAttribute(std::string_view name) const {
  return FindConfigAttribute(attributes, name);
}

void ConfigItem::SetAttribute(std::string_view name, std::string value) {
  StoreConfigAttribute(attributes, name, std::move(value));
}

void ConfigDocument::Clear() {
  rootAttributes_.clear();
  dataValues_.clear();
  categories_.clear();
  items_.clear();
  applicationRecord_ = ConfigItem();
}

std::uint32_t ConfigDocument::GetItemCount() const { return static_cast<std::uint32_t>(items_.size()); }

ConfigItem* ConfigDocument::GetItem(std::uint32_t index) {
  // An index past the end gives nullptr instead of failing.
  return index < items_.size() ? &items_[index] : nullptr;
}

ConfigCategory* ConfigDocument::FindCategory(std::string_view type, bool create) {
  // Linear search by exact type; the first match wins, and create appends a new empty category
  // when none matches.
  for (ConfigCategory& category : categories_)
    if (category.type == type) return &category;
  if (!create) return nullptr;
  categories_.push_back(ConfigCategory{std::string(type), {}});
  return &categories_.back();
}

const std::string& ConfigDocument::GetDataValue(std::string_view name) const {
  // A function-local static lets a missing name still return a valid reference.
  static const std::string empty;
  auto it = dataValues_.find(name);
  return it == dataValues_.end() ? empty : it->second;
}

const std::string& ConfigDocument::GetRootAttribute(std::string_view name) const {
  return FindConfigAttribute(rootAttributes_, name);
}

void ConfigDocument::SetRootAttribute(std::string_view name, std::string value) {
  StoreConfigAttribute(rootAttributes_, name, std::move(value));
}

std::string ConfigDocument::ResolveUrl(std::string_view text) const {
  // Empty text and text with a scheme separator are returned unchanged. Anything else is appended
  // to the "base" root attribute with no separator added, so "dir/" and "a.xml" give "dir/a.xml".
  if (text.empty() || text.find("://") != std::string_view::npos) return std::string(text);
  return GetRootAttribute("base") + std::string(text);
}

ConfigItem& ConfigDocument::GetApplicationRecord() { return applicationRecord_; }

namespace {
struct PublishedDocument {
  std::mutex lock;
  std::shared_ptr<ConfigDocument> document = std::make_shared<ConfigDocument>();
};
// Never destroyed: workers still checking while the process exits may hold it.
PublishedDocument& Published() {
  static auto* published = new PublishedDocument;
  return *published;
}
}  // namespace

std::shared_ptr<ConfigDocument> TheConfigDocument() {
  PublishedDocument& p = Published();
  std::lock_guard<std::mutex> guard(p.lock);
  // The caller gets its own reference under the lock, so a later publish cannot free the document
  // it holds.
  return p.document;
}

void PublishConfigDocument(std::shared_ptr<ConfigDocument> document) {
  // Publishing null installs an empty document, so TheConfigDocument never hands out null.
  if (!document) document = std::make_shared<ConfigDocument>();
  PublishedDocument& p = Published();
  std::shared_ptr<ConfigDocument> previous;
  {
    std::lock_guard<std::mutex> guard(p.lock);
    previous = std::exchange(p.document, std::move(document));
  }
  // The previous document goes here, outside the lock, when no reader holds it.
}

}  // namespace Kavrel::Assistant
