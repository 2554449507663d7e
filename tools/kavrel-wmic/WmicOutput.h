// The table WMIC prints for "get": one header line of the property names and one line
// per instance, each column as wide as its longest entry plus two blanks, columns in
// the names' alphabetical order, lines ended by "\r\r\n" (what WMIC writes into a pipe)
// and one empty line at the end.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Kavrel::Tools {

// One instance: (property, value) pairs in the same order for every row.
using WmicRow = std::vector<std::pair<std::string, std::string>>;

std::string FormatWmicTable(const std::vector<std::string>& properties, const std::vector<WmicRow>& rows);

}  // namespace Kavrel::Tools
