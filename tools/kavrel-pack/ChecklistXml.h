// What the packer accepts: a well-formed XML document whose root is "checkitems",
// the only root the program loads.
#pragma once

#include <string>
#include <string_view>

namespace Kavrel::PackTool {

// False with `error` saying where the document goes wrong.
bool CheckChecklistXml(std::string_view document, std::string& error);

}  // namespace Kavrel::PackTool
