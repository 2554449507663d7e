// Fuzzes the check-list reader with arbitrary bodies as plain XML (the transport
// encryption switched off), then walks everything the document holds, as the engine
// and the page commands read it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/ConfigDocument.h"

using namespace Kavrel::Assistant;

namespace {

// Reads every byte into a volatile sum, so the sanitizers see each access and the loop cannot be
// optimised away.
void Touch(const std::string& text) {
  volatile std::size_t sink = 0;
  for (char c : text) sink = sink + static_cast<unsigned char>(c);
}

void TouchEntries(const std::vector<ConfigEntry>& entries) {
  for (const ConfigEntry& entry : entries) {
    Touch(entry.text);
    for (const auto& [name, value] : entry.attributes) {
      Touch(name);
      Touch(value);
    }
    // Also reads dtype by name, taking the lookup path rather than the raw attribute list.
    Touch(entry.GetAttribute("dtype"));
  }
}

void TouchItem(const ConfigItem& item) {
  for (const auto& [name, value] : item.attributes) {
    Touch(name);
    Touch(value);
  }
  TouchEntries(item.detects);
  TouchEntries(item.installers);
  TouchEntries(item.uninstallers);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ConfigDocument document;
  // The root attribute is set before parsing: after a failed parse there must be no items and no
  // base left, or the process traps.
  document.SetRootAttribute("base", "https://bank.example/path/");
  const bool parsed = document.ParseConfiguration(std::string(reinterpret_cast<const char*>(data), size));
  if (!parsed && (document.GetItemCount() != 0 || !document.GetRootAttribute("base").empty()))
    __builtin_trap();

  for (std::uint32_t i = 0; i < document.GetItemCount(); ++i) {
    ConfigItem* item = document.GetItem(i);
    TouchItem(*item);
    // ResolveUrl is given every installer text as it stands, whether relative or absolute.
    for (const ConfigEntry& installer : item->installers) Touch(document.ResolveUrl(installer.text));
  }
  // Asking for the index one past the last item must give null rather than an element.
  if (document.GetItem(document.GetItemCount()) != nullptr) __builtin_trap();
  // Only categories that already exist are touched; the empty type name is one of the lookups.
  for (const char* type : {"registry", "host", "file", ""}) {
    if (ConfigCategory* category = document.FindCategory(type, false)) TouchEntries(category->entries);
  }
  TouchItem(document.GetApplicationRecord());
  Touch(document.GetDataValue("client_url"));
  Touch(document.GetRootAttribute("base"));
  return 0;
}
