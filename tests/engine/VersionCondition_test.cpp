// Parsing of "version" conditions and their comparison with a file's version words.
#include "engine/VersionCondition.h"

#include <gtest/gtest.h>

namespace Kavrel::Assistant {
namespace {

using Platform::DWORD;

TEST(VersionCondition, Parses) {
  struct Case {
    const char* text;
    VersionOperator op;
    DWORD ms;
    DWORD ls;
  };
  const Case cases[] = {
      {"1.2.3.4", VersionOperator::Equal, 0x00010002, 0x00030004},
      {"=1.2", VersionOperator::Equal, 0x00010002, 0},
      {">1", VersionOperator::Greater, 0x00010000, 0},
      {">=1.0.0.5", VersionOperator::AtLeast, 0x00010000, 5},
      {"<2", VersionOperator::Less, 0x00020000, 0},
      {"<=3.4.5", VersionOperator::AtMost, 0x00030004, 0x00050000},
      // Another first character means "equal"; everything up to the first digit is skipped.
      {"v1.2", VersionOperator::Equal, 0x00010002, 0},
      {">= 7.8", VersionOperator::AtLeast, 0x00070008, 0},
      {"<>1", VersionOperator::Less, 0x00010000, 0},
      {"=>2", VersionOperator::Equal, 0x00020000, 0},
      // Second and fourth parts are cut to 16 bits; the first and third shift out.
      {"1.65537.0.0", VersionOperator::Equal, 0x00010001, 0},
      {"65537.1.65538.65539", VersionOperator::Equal, 0x00010001, 0x00020003},
      {"4294967297.0", VersionOperator::Equal, 0x00010000, 0},
      // Each part is its run of digits; the next starts after the next ".".
      {"1.2a.3", VersionOperator::Equal, 0x00010002, 0x00030000},
      {"1..2", VersionOperator::Equal, 0x00010000, 0x00020000},
      {"1.2.3.4.5", VersionOperator::Equal, 0x00010002, 0x00030004},
      {"1. 2", VersionOperator::Equal, 0x00010000, 0},
      // An operator without any digit: the scan stops at the end of the text.
      {">=", VersionOperator::AtLeast, 0, 0},
      {"<", VersionOperator::Less, 0, 0},
      {"abc", VersionOperator::Equal, 0, 0},
  };
  for (const Case& c : cases) {
    const VersionCondition parsed = ParseVersionCondition(c.text);
    EXPECT_EQ(parsed.op, c.op) << c.text;
    EXPECT_EQ(parsed.versionMS, c.ms) << c.text;
    EXPECT_EQ(parsed.versionLS, c.ls) << c.text;
  }
}

TEST(VersionCondition, Compares) {
  struct Case {
    const char* condition;
    DWORD fileMS;
    DWORD fileLS;
    bool holds;
  };
  const Case cases[] = {
      {">=1.0.0.5", 0x00010000, 5, true},
      {">=1.0.0.5", 0x00010000, 0x00010000, true},
      {">=1.0.0.5", 0x00010000, 4, false},
      {"1.2", 0x00010002, 0, true},
      {"1.2", 0x00010002, 1, false},
      {"<2", 0x00010009, 0x00090009, true},
      {"<2", 0x00020000, 0, false},
      {"<=2", 0x00020000, 0, true},
      {"<=2", 0x00020000, 1, false},
      {">2", 0x00020000, 1, true},
      {">2", 0x00020000, 0, false},
      // The high words decide before the low words.
      {">1.5", 0x00010006, 0, true},
      {">1.5.9.9", 0x00010004, 0xFFFFFFFF, false},
      // Unsigned: a high bit is a large version, not a negative one.
      {">1", 0x80000000, 0, true},
      {"<1", 0xFFFF0000, 0, false},
      {">1.0.0.1", 0x00010000, 0x80000000, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VersionConditionHolds(ParseVersionCondition(c.condition), c.fileMS, c.fileLS), c.holds)
        << c.condition << " vs " << std::hex << c.fileMS << "." << c.fileLS;
}

}  // namespace
}  // namespace Kavrel::Assistant
