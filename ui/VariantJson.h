// The wire form of script values on the page bridge: every value keeps its VARIANT type,
//   {"vt":0}  {"vt":3,"v":i}  {"vt":8,"v":"s"}  {"vt":11,"v":-1}  {"vt":19,"v":u}
//   {"vt":22,"v":i}  {"vt":5,"v":x}  {"vt":9,"v":id}
// Reading is strict: an unknown type or a value outside its type's range is refused, so
// a malformed request changes nothing.
#pragma once

#include <json/value.h>

#include <string>

#include "common/Variant.h"

namespace Kavrel::UI {

// False (and *out untouched) when `json` is not a valid wire value.
bool VariantFromJson(const Json::Value& json, Variant* out);

// Appends the wire form of `value` to `out` (compact JSON, UTF-8).
void AppendVariantJson(const Variant& value, std::string& out);
std::string VariantToJson(const Variant& value);

}  // namespace Kavrel::UI
