// The three operations of kavrel-reg, on the process's registry (the machine root of
// KAVREL_MACHINE, else the default one).
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "RegText.h"

namespace Kavrel::RegTool {

struct Options {
  KeyName key;
  std::optional<std::string> valueName;  // /v
  bool defaultValue = false;             // /ve
  bool allValues = false;                // /va
  bool recurse = false;                  // /s of query
  std::optional<std::string> type;       // /t
  std::optional<std::string> data;       // /d
  char16_t separator = 0;                // /s of add
  bool force = false;                    // /f
  Platform::REGSAM view = 0;             // KEY_WOW64_32KEY or KEY_WOW64_64KEY
};

// Where the tool talks: results on `out`, errors on `err`, answers to questions from `in`.
struct Console {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// Each returns the exit status: 0 success, 1 failure (with "ERROR: ..." on err).
int Query(const Options& options, Console& console);
int Add(const Options& options, Console& console);
int Delete(const Options& options, Console& console);

}  // namespace Kavrel::RegTool
