/*
 * Builds WMIC's "get" table: it sorts column indices by property name, sizes each column to its
 * longest entry, then writes the header line and one line per row through a single padding lambda.
 */
#include "WmicOutput.h"

#include <algorithm>
#include <numeric>

namespace Kavrel::Tools {

std::string FormatWmicTable(const std::vector<std::string>& properties, const std::vector<WmicRow>& rows) {
  std::vector<std::size_t> order(properties.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The comparison is byte-wise, so uppercase names sort before lowercase ones.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return properties[a] < properties[b]; });
  std::vector<std::size_t> widths(properties.size());
  for (std::size_t k = 0; k < properties.size(); ++k) {
    widths[k] = properties[k].size();
    // Values are taken by their position k, not matched by property name.
    for (const WmicRow& row : rows) widths[k] = std::max(widths[k], row.at(k).second.size());
  }
  const auto line = [&](const auto& cell) {
    std::string text;
    for (const std::size_t k : order) {
      const std::string value = cell(k);
      // Each cell is followed by its column width minus its length plus two blanks, e.g. width 4
      // and "ab" gives four blanks.
      text += value + std::string(widths[k] + 2 - value.size(), ' ');
    }
    return text + "\r\r\n";
  };
  std::string out = line([&](std::size_t k) { return properties[k]; });
  for (const WmicRow& row : rows) out += line([&](std::size_t k) { return row[k].second; });
  return out + "\r\r\n";
}

}  // namespace Kavrel::Tools
