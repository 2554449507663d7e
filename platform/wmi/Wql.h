// The WQL the emulated WMI understands: SELECT * or a list of properties FROM one class,
// with an optional WHERE of comparisons (=, <>, !=) of a property with a literal ('text',
// "text", an integer, TRUE, FALSE, NULL) joined by AND. Keywords and names without case.
#pragma once

#include <optional>
#include <vector>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

struct WqlCondition {
  WString property;
  bool equal = true;  // = or <> / !=
  enum class Kind { kText, kInteger, kBool, kNull } kind = Kind::kText;
  WString text;
  std::int64_t integer = 0;
};

struct WqlQuery {
  std::vector<WString> properties;  // empty: *
  WString className;
  std::vector<WqlCondition> conditions;
};

// nullopt for anything else (a malformed query).
std::optional<WqlQuery> ParseWql(WStringView text);

}  // namespace Kavrel::Platform
