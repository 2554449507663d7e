/*
 * Tests conversion between Variant and a JSON wire form: an object with a numeric "vt" type tag
 * and, for most types, a "v" payload. Fixed wire strings must read as the expected values, and
 * values written back must read the same again. Written text must match an exact form, and
 * malformed input must be refused without touching the output.
 */
#include "ui/VariantJson.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <limits>

namespace Kavrel::UI {
namespace {

// A parse failure is a non-fatal test failure that shows the text, and whatever value was produced
// is still returned, so the caller's assertion reports next.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) << text;
  return value;
}

// Sets the raw 16-bit field directly, so values other than the -1 and 0 that Variant::Bool
// produces can be tested.
Variant BoolValue(VARIANT_BOOL raw) {
  Variant v;
  v.vt = VT_BOOL;
  v.boolVal = raw;
  return v;
}

struct WireCase {
  const char* wire;
  Variant value;
};

// Every value keeps its VARIANT type both ways.
TEST(VariantJson, WireFormsRoundTrip) {
  // The cases cover the int32 extremes, an unsigned value above INT32_MAX, escaped control
  // characters, non-ASCII text including an emoji, the empty string and a bool field of 1.
  const WireCase cases[] = {
      {R"({"vt":0})", Variant::Empty()},
      {R"({"vt":3,"v":-7})", Variant::I4(-7)},
      {R"({"vt":3,"v":2147483647})", Variant::I4(std::numeric_limits<std::int32_t>::max())},
      {R"({"vt":3,"v":-2147483648})", Variant::I4(std::numeric_limits<std::int32_t>::min())},
      {R"({"vt":22,"v":-1})", Variant::Int(-1)},
      {R"({"vt":19,"v":4294967295})", Variant::UI4(0xFFFFFFFFu)},
      {R"({"vt":5,"v":1.5})", Variant::R8(1.5)},
      {R"({"vt":8,"v":"a\"b\\c\n\u0001"})", Variant::Bstr(u"a\"b\\c\n\u0001")},
      {R"({"vt":8,"v":"检测修复 😀"})", Variant::Bstr(u"检测修复 😀")},
      {R"({"vt":8,"v":""})", Variant::Bstr(u"")},
      {R"({"vt":11,"v":-1})", Variant::Bool(true)},
      {R"({"vt":11,"v":0})", Variant::Bool(false)},
      {R"({"vt":11,"v":1})", BoolValue(1)},  // the 16-bit field as it is
      {R"({"vt":9,"v":12})", Variant::Dispatch(12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    Variant read;
    ASSERT_TRUE(VariantFromJson(Parse(c.wire), &read));
    EXPECT_EQ(read, c.value);
    // Written back, it reads as the same value (and type).
    Variant again;
    // The second read goes through real JSON text, so type tags and string escaping must survive a
    // full write and read.
    ASSERT_TRUE(VariantFromJson(Parse(VariantToJson(c.value)), &again)) << VariantToJson(c.value);
    EXPECT_EQ(again, c.value);
  }
}

// Exact text is pinned, so key order, the lack of whitespace and the escaping of a tab are part of
// the contract.
TEST(VariantJson, WritesTheContractForm) {
  EXPECT_EQ(VariantToJson(Variant::Empty()), R"({"vt":0})");
  EXPECT_EQ(VariantToJson(Variant::I4(42)), R"({"vt":3,"v":42})");
  EXPECT_EQ(VariantToJson(Variant::Bool(true)), R"({"vt":11,"v":-1})");
  EXPECT_EQ(VariantToJson(Variant::UI4(3)), R"({"vt":19,"v":3})");
  EXPECT_EQ(VariantToJson(Variant::Int(-2)), R"({"vt":22,"v":-2})");
  EXPECT_EQ(VariantToJson(Variant::Bstr(u"x\ty")), R"({"vt":8,"v":"x\ty"})");
  // JSON has no infinity: such a value goes as no value rather than as broken JSON.
  EXPECT_EQ(VariantToJson(Variant::R8(std::numeric_limits<double>::infinity())), R"({"vt":0})");
}

// Rejected inputs include non-objects, a missing or string vt, an unsupported vt, a missing v,
// wrong JSON kinds, out-of-range integers, a fractional integer and an out-of-range vt 9 value.
TEST(VariantJson, RefusesMalformedValuesAndLeavesTheOutputAlone) {
  const char* bad[] = {
      R"([])",
      R"({"v":1})",
      R"({"vt":"3","v":1})",
      R"({"vt":4,"v":1})",  // not a type the bridge carries
      R"({"vt":3})",        // missing value
      R"({"vt":3,"v":"1"})",
      R"({"vt":3,"v":2147483648})",  // outside 32 bits
      R"({"vt":3,"v":1.5})",
      R"({"vt":22,"v":true})",
      R"({"vt":19,"v":-1})",
      R"({"vt":19,"v":4294967296})",
      R"({"vt":8,"v":3})",
      R"({"vt":8,"v":null})",
      R"({"vt":11,"v":true})",
      R"({"vt":11,"v":32768})",  // wider than the 16-bit field
      R"({"vt":5,"v":"1"})",
      R"({"vt":9,"v":-1})",
      R"({"vt":9,"v":"f"})",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    // A sentinel of a different type shows whether a failed read wrote anything.
    Variant out = Variant::Bstr(u"sentinel");
    EXPECT_FALSE(VariantFromJson(Parse(text), &out));
    EXPECT_EQ(out, Variant::Bstr(u"sentinel"));
  }
}

}  // namespace
}  // namespace Kavrel::UI
