// A registry key with every key and value below it as text, in the registry's own order,
// for tests that compare the registry before and after: empty keys show as well.
#pragma once

#include <string>

#include "platform/kernel/WinTypes.h"
#include "platform/registry/Registry.h"

namespace Kavrel::Test {

// "[path]" for each key, then one line per value with its type and data in hex; an
// empty text when the key cannot be opened.
std::string ExportRegistryKey(Platform::HKEY root, Platform::WStringView subKey);

}  // namespace Kavrel::Test
