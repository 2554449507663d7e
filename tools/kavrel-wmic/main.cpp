// kavrel-wmic: the WMI command line of the emulated computer, as far as the programs
// use it: "wmic csproduct get PROPERTY[,PROPERTY...]" prints the properties of
// Win32_ComputerSystemProduct (UUID, IdentifyingNumber, Name, Vendor, Version) as WMIC
// does. Other aliases and verbs answer WMIC's error texts with a non-zero status.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "WmicOutput.h"
#include "platform/kernel/ComputerName.h"
#include "platform/kernel/Text.h"
#include "platform/wmi/Wbem.h"
#include "platform/wmi/WmiClasses.h"

namespace {
using namespace Kavrel;
using namespace Kavrel::Platform;

// WMIC's exit status for an alias it does not know and for a query that fails.
constexpr int kAliasNotFound = 44135;
constexpr int kInvalidQuery = 44210;

std::vector<std::string> SplitProperties(const std::vector<std::string>& args, std::size_t first) {
  std::string joined;
  for (std::size_t i = first; i < args.size(); ++i) joined += args[i];
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= joined.size()) {
    const std::size_t comma = joined.find(',', start);
    const std::string name = joined.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!name.empty()) names.push_back(name);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

int InvalidQuery() {
  std::cout << "Node - " << ComputerNetBiosName() << "\r\r\nERROR:\r\r\nDescription = Invalid query\r\r\n\r\r\n";
  return kInvalidQuery;
}

int ProductGet(const std::vector<std::string>& properties) {
  std::shared_ptr<IWbemLocator> locator;
  std::shared_ptr<IWbemServices> services;
  std::shared_ptr<IEnumWbemClassObject> found;
  std::string select;
  for (const std::string& p : properties) select += (select.empty() ? "" : ",") + p;
  const WString query = Utf8ToUtf16("SELECT " + select + " FROM Win32_ComputerSystemProduct");
  if (CreateWbemLocator(&locator) != 0 ||
      locator->ConnectServer(u"root\\cimv2", nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services) != 0 ||
      services->ExecQuery(u"WQL", query.c_str(), 0, nullptr, &found) != 0)
    return InvalidQuery();
  std::vector<Tools::WmicRow> rows;
  std::shared_ptr<IWbemClassObject> object;
  ULONG returned = 0;
  while (found->Next(WBEM_INFINITE, 1, &object, &returned) == WBEM_S_NO_ERROR && returned == 1) {
    Tools::WmicRow row;
    for (const std::string& p : properties) {
      WbemValue value;
      const WString name = Utf8ToUtf16(p);
      object->Get(name.c_str(), 0, &value);
      row.emplace_back(p, value.vt == WbemType::kBstr ? Utf16ToUtf8(value.text) : std::to_string(value.integer));
    }
    rows.push_back(std::move(row));
  }
  std::cout << Tools::FormatWmicTable(properties, rows);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::cout << "wmic:root\\cli>\r\r\n";
    return 0;
  }
  if (!EqualsNoCase(args[0], std::string_view("csproduct"))) {
    std::cout << args[0] << " - Alias not found.\r\r\n";
    return kAliasNotFound;
  }
  if (args.size() < 3 || !EqualsNoCase(args[1], std::string_view("get"))) {
    std::cout << "Invalid GET Expression.\r\r\n";
    return kInvalidQuery;
  }
  // Names as the class spells them; one it does not have makes the query invalid.
  const WmiClass* product = FindWmiClass(WmiNamespace::kCimV2, u"Win32_ComputerSystemProduct");
  std::vector<std::string> properties;
  for (const std::string& asked : SplitProperties(args, 2)) {
    const WString wide = Utf8ToUtf16(asked);
    const auto known = std::find_if(product->properties.begin(), product->properties.end(),
                                    [&](const WString& p) { return EqualsNoCase(p, wide); });
    if (known == product->properties.end()) return InvalidQuery();
    properties.push_back(Utf16ToUtf8(*known));
  }
  if (properties.empty()) return InvalidQuery();
  return ProductGet(properties);
}
