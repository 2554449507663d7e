/*
 * Turns a version condition text into an operator and two packed 32-bit words, then compares a
 * file's two version words against them; parsing and testing share only the VersionCondition
 * value, so one parse serves any number of files.
 */
#include "engine/VersionCondition.h"

#include <array>

namespace Kavrel::Assistant {
namespace {

using Platform::DWORD;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal number at pos (its digits up to the first other character), modulo 2^32.
DWORD ReadNumber(std::string_view text, std::size_t pos) {
  DWORD value = 0;
  for (; pos < text.size() && IsDigit(text[pos]); ++pos) value = value * 10 + static_cast<DWORD>(text[pos] - '0');
  return value;
}

}  // namespace

VersionCondition ParseVersionCondition(std::string_view text) {
  VersionCondition condition;
  std::size_t pos = 0;
  // Without a leading digit, "=" or any other character keeps the default Equal; only '>' and '<'
  // change it.
  if (!text.empty() && !IsDigit(text[0])) {
    const bool orEqual = text.size() > 1 && text[1] == '=';
    if (text[0] == '>') {
      condition.op = orEqual ? VersionOperator::AtLeast : VersionOperator::Greater;
    } else if (text[0] == '<') {
      condition.op = orEqual ? VersionOperator::AtMost : VersionOperator::Less;
    }
    while (pos < text.size() && !IsDigit(text[pos])) ++pos;
  }

  std::array<DWORD, 4> parts{};
  if (pos < text.size()) {
    parts[0] = ReadNumber(text, pos);
    for (std::size_t i = 1; i < parts.size(); ++i) {
      const std::size_t dot = text.find('.', pos);
      // With fewer than three dots the remaining parts stay 0: "2.5" gives 2, 5, 0, 0.
      if (dot == std::string_view::npos) break;
      pos = dot + 1;
      parts[i] = ReadNumber(text, pos);
    }
  }
  condition.versionMS = (parts[0] << 16) | (parts[1] & 0xFFFF);
  condition.versionLS = (parts[2] << 16) | (parts[3] & 0xFFFF);
  return condition;
}

bool VersionConditionHolds(const VersionCondition& condition, DWORD fileMS, DWORD fileLS) {
  int order = 0;  // the file against the condition: <0 older, 0 equal, >0 newer
  if (fileMS != condition.versionMS) {
    order = fileMS > condition.versionMS ? 1 : -1;
  } else if (fileLS != condition.versionLS) {
    order = fileLS > condition.versionLS ? 1 : -1;
  }
  switch (condition.op) {
    case VersionOperator::Equal: return order == 0;
    case VersionOperator::Greater: return order > 0;
    case VersionOperator::AtLeast: return order >= 0;
    case VersionOperator::Less: return order < 0;
    case VersionOperator::AtMost: return order <= 0;
  }
  return false;
}

}  // namespace Kavrel::Assistant
