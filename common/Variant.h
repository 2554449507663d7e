// Script values crossing the bridge between the page and native code: the subset of
// OLE automation VARIANTs the program produces and accepts.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kernel/WinTypes.h"

namespace Kavrel {

using VARTYPE = std::uint16_t;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_R8 = 5;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_DISPATCH = 9;  // a page function (script callback), by its bridge id
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_INT = 22;

using VARIANT_BOOL = std::int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct Variant {
  VARTYPE vt = VT_EMPTY;
  std::int32_t lVal = 0;        // VT_I4, VT_INT
  std::uint32_t ulVal = 0;      // VT_UI4
  double dblVal = 0;            // VT_R8
  VARIANT_BOOL boolVal = 0;     // VT_BOOL: -1 true, 0 false
  Platform::WString bstrVal;    // VT_BSTR
  std::int64_t dispatchId = 0;  // VT_DISPATCH: the page's callback id

  static Variant Empty() { return {}; }
  static Variant I4(std::int32_t v) { Variant r; r.vt = VT_I4; r.lVal = v; return r; }
  static Variant Int(std::int32_t v) { Variant r; r.vt = VT_INT; r.lVal = v; return r; }
  static Variant UI4(std::uint32_t v) { Variant r; r.vt = VT_UI4; r.ulVal = v; return r; }
  static Variant R8(double v) { Variant r; r.vt = VT_R8; r.dblVal = v; return r; }
  static Variant Bool(bool v) { Variant r; r.vt = VT_BOOL; r.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE; return r; }
  static Variant Bstr(Platform::WString v) { Variant r; r.vt = VT_BSTR; r.bstrVal = std::move(v); return r; }
  static Variant Dispatch(std::int64_t id) { Variant r; r.vt = VT_DISPATCH; r.dispatchId = id; return r; }

  bool IsEmpty() const { return vt == VT_EMPTY; }
  bool IsString() const { return vt == VT_BSTR; }

  friend bool operator==(const Variant& a, const Variant& b) {
    if (a.vt != b.vt) return false;
    switch (a.vt) {
      case VT_I4: case VT_INT: return a.lVal == b.lVal;
      case VT_UI4: return a.ulVal == b.ulVal;
      case VT_R8: return a.dblVal == b.dblVal;
      case VT_BOOL: return a.boolVal == b.boolVal;
      case VT_BSTR: return a.bstrVal == b.bstrVal;
      case VT_DISPATCH: return a.dispatchId == b.dispatchId;
      default: return true;
    }
  }
};

using VARIANT = Variant;

}  // namespace Kavrel
