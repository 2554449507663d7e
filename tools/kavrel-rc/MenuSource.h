// Menu sources in the resource-script style:
//   POPUP "Pop"
//     MENUITEM "Scan", 32783
//     MENUITEM SEPARATOR
//     MENUITEM "Exit", 57665, GRAYED
//   END
// UTF-8; `//` starts a comment; "" inside a text is a quotation mark.
#pragma once

#include <string>
#include <vector>

#include "platform/resources/ResourceTable.h"

namespace Kavrel::Tools {

// False with *error ("line N: ...") when the source is malformed.
bool ParseMenuSource(const std::string& source, std::vector<Platform::MenuItemData>* items, std::string* error);

}  // namespace Kavrel::Tools
