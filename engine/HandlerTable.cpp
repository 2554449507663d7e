#include "engine/HandlerTable.h"

#include <functional>
#include <map>
#include <string>

#include "engine/CheckFixCOM.h"
#include "engine/CheckFixFile.h"
#include "engine/CheckFixRegistry.h"
#include "engine/CheckFixService.h"

namespace Kavrel::Assistant {
namespace {

using HandlerMap = std::map<std::string, std::unique_ptr<ICheckFix>, std::less<>>;

// The kinds this program checks and repairs, keyed as the check list names them, in
// the order they are created. Kinds not written yet join at their place in the order
// registry, clsid, file, host, dns, trust, cfca, url, iehomepage, compatibility,
// service, install, uninstall; until then their keys find no handler.
HandlerMap BuildHandlerTable() {
  HandlerMap table;
  table.emplace("registry", std::make_unique<CheckFixRegistry>());
  table.emplace("clsid", std::make_unique<CheckFixCOM>());
  table.emplace("file", std::make_unique<CheckFixFile>());
  table.emplace("service", std::make_unique<CheckFixService>());
  return table;
}

// Built on first use, destroyed with the process.
HandlerMap& Table() {
  static HandlerMap table = BuildHandlerTable();
  return table;
}

}  // namespace

ICheckFix* FindHandler(std::string_view key) {
  HandlerMap& table = Table();
  const auto it = table.find(key);
  return it == table.end() ? nullptr : it->second.get();
}

void RegisterHandler(std::string_view key, std::unique_ptr<ICheckFix> handler) {
  HandlerMap& table = Table();
  const auto it = table.find(key);
  if (it == table.end()) {
    if (handler) table.emplace(std::string(key), std::move(handler));
    return;
  }
  // The old instance ends before the new one is stored: a kind that keeps state ends
  // its work in its destructor, and that is done before the new instance is used.
  it->second.reset();
  if (handler) {
    it->second = std::move(handler);
  } else {
    table.erase(it);
  }
}

}  // namespace Kavrel::Assistant
