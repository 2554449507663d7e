// Runs a program of the tree (or any program in PATH) as a separate process without a
// shell, and collects what it printed and how it exited.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace Kavrel::Test {

struct ToolResult {
  int status = -1;  // the exit status; -1 when it did not start or did not exit normally
  std::string out;
  std::string err;
};

// Runs `program` (searched in PATH when it has no slash) with `args`; `input` is its
// standard input, `env` ("NAME=value") is added to this process's environment (replacing
// a variable of the same name), and `mask`, when given, is its umask.
ToolResult RunTool(const std::string& program, const std::vector<std::string>& args,
                   const std::string& input = "", const std::vector<std::string>& env = {},
                   std::optional<mode_t> mask = std::nullopt);

}  // namespace Kavrel::Test
