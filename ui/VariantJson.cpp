/*
 * Converts Variant values to and from the typed JSON wire form. VariantFromJson checks the "vt"
 * tag, then checks the "v" payload against that type's range, and builds the result in a local
 * before writing *out. AppendVariantJson writes each object by hand, leaving it open in every
 * branch so that one closing brace ends it. VariantToJson wraps that in a new string.
 */
#include "ui/VariantJson.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/kernel/Text.h"

namespace Kavrel::UI {

namespace {

// isInt is true only for values that fit a signed 32-bit int, so anything larger is refused here
// and *out is left unchanged.
bool ReadInt32(const Json::Value& v, std::int32_t* out) {
  if (!v.isInt()) return false;
  *out = v.asInt();
  return true;
}

}  // namespace

bool VariantFromJson(const Json::Value& json, Variant* out) {
  if (!json.isObject()) return false;
  const Json::Value& vt = json["vt"];
  if (!vt.isInt()) return false;
  const Json::Value& v = json["v"];
  Variant result;
  switch (vt.asInt()) {
    case VT_EMPTY:
      break;
    case VT_I4:
    case VT_INT: {
      std::int32_t i = 0;
      if (!ReadInt32(v, &i)) return false;
      // VT_I4 and VT_INT share the same range check, so the tag is read again here to pick the
      // matching constructor.
      result = vt.asInt() == VT_I4 ? Variant::I4(i) : Variant::Int(i);
      break;
    }
    case VT_UI4:
      if (!v.isUInt()) return false;
      result = Variant::UI4(v.asUInt());
      break;
    case VT_R8:
      if (!v.isNumeric() || v.isBool()) return false;
      result = Variant::R8(v.asDouble());
      break;
    case VT_BSTR: {
      if (!v.isString()) return false;
      const char* begin = nullptr;
      const char* end = nullptr;
      v.getString(&begin, &end);
      result =
          Variant::Bstr(Platform::Utf8ToUtf16(std::string_view(begin, static_cast<size_t>(end - begin))));
      break;
    }
    case VT_BOOL: {
      // The 16-bit field as it is: a page passes -1 or 0, native code may read 1.
      std::int32_t i = 0;
      // The value must fit the 16-bit field: 40000 is refused, while -1 and 1 are stored as given.
      if (!ReadInt32(v, &i) || i < std::numeric_limits<std::int16_t>::min() ||
          i > std::numeric_limits<std::int16_t>::max())
        return false;
      result.vt = VT_BOOL;
      result.boolVal = static_cast<VARIANT_BOOL>(i);
      break;
    }
    case VT_DISPATCH:
      // A negative id such as -5 is refused even though it fits an int64.
      if (!v.isInt64() || v.asInt64() < 0) return false;
      result = Variant::Dispatch(v.asInt64());
      break;
    default:
      return false;
  }
  *out = std::move(result);
  return true;
}


namespace {

template <class T>
void AppendNumber(T value, std::string& out) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  // If to_chars fails, the range collapses to buffer..buffer and nothing is appended.
  out.append(buffer, ec == std::errc() ? end : buffer);
}

}  // namespace

void AppendVariantJson(const Variant& value, std::string& out) {
  switch (value.vt) {
    case VT_I4:
    case VT_INT:
      out += value.vt == VT_I4 ? "{\"vt\":3,\"v\":" : "{\"vt\":22,\"v\":";
      AppendNumber(value.lVal, out);
      break;
    case VT_UI4:
      out += "{\"vt\":19,\"v\":";
      AppendNumber(value.ulVal, out);
      break;
    case VT_R8:
      // A NaN or infinite double is written as {"vt":0}, so it reads back as VT_EMPTY.
      if (!std::isfinite(value.dblVal)) {  // JSON has no NaN or infinity
        out += "{\"vt\":0";
        break;
      }
      out += "{\"vt\":5,\"v\":";
      AppendNumber(value.dblVal, out);
      break;
    case VT_BSTR:
      out += "{\"vt\":8,\"v\":";
      Platform::AppendJsonString(out, Platform::Utf16ToUtf8(value.bstrVal));
      break;
    case VT_BOOL:
      out += "{\"vt\":11,\"v\":";
      // The raw 16-bit value is written, so both -1 and 1 round-trip unchanged.
      AppendNumber(static_cast<int>(value.boolVal), out);
      break;
    case VT_DISPATCH:
      out += "{\"vt\":9,\"v\":";
      AppendNumber(value.dispatchId, out);
      break;
    default:
      out += "{\"vt\":0";
      break;
  }
  out.push_back('}');
}

std::string VariantToJson(const Variant& value) {
  std::string out;
  AppendVariantJson(value, out);
  return out;
}

}  // namespace Kavrel::UI
