#include "engine/HandlerTable.h"

#include <functional>
#include <map>
#include <string>

namespace Kavrel::Assistant {
namespace {

using HandlerMap = std::map<std::string, std::unique_ptr<ICheckFix>, std::less<>>;

// Empty until the application's wiring step registers the kinds (CheckKinds.h);
// built on first use, destroyed with the process.
HandlerMap& Table() {
  static HandlerMap table;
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
