// The check list's linter: every problem a bank's list can carry that the program would
// silently skip or refuse at run time, each with its place in the file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Kavrel::PackTool {

enum class LintSeverity { kError, kWarning };

struct LintProblem {
  int line = 0;    // from 1
  int column = 0;  // from 1, in characters
  LintSeverity severity = LintSeverity::kError;
  std::string text;
};

// All problems of the document in file order; a document that does not parse gives one
// problem at the parser's line and column.
std::vector<LintProblem> LintChecklist(std::string_view document);

// "LINE:COLUMN: error: TEXT".
std::string FormatLintProblem(const LintProblem& problem);

bool HasLintErrors(const std::vector<LintProblem>& problems);

}  // namespace Kavrel::PackTool
