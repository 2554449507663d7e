/*
 * Walks argv once, turning each option and the value after it into a CommandLine field; the first
 * unknown option or bad value stops the walk with a message.
 */
#include "CommandLine.h"

#include <charconv>
#include <string_view>

namespace AssistantServer {
namespace {

bool ParsePort(std::string_view text, int& port) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // Only a whole decimal number from 0 to 65535 passes: "", "80x", "-1" and "70000" are all
  // refused.
  return !text.empty() && ec == std::errc() && end == text.data() + text.size() && port >= 0 && port <= 65535;
}

}  // namespace

bool ParseCommandLine(int argc, char** argv, CommandLine& line, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string_view option = argv[i];
    if (option == "--exit-on-stdin-eof") {
      line.exitOnStdinEof = true;
      continue;
    }
    // Every option except the flag takes the next argument as its value, so "--root --state" sets
    // root to "--state".
    if (i + 1 >= argc) {
      error = "missing value after " + std::string(option);
      return false;
    }
    std::string_view value = argv[++i];
    if (option == "--http-port" || option == "--https-port") {
      if (!ParsePort(value, option == "--http-port" ? line.httpPort : line.httpsPort)) {
        error = "bad port: " + std::string(value);
        return false;
      }
    } else if (option == "--root") {
      line.root = value;
    } else if (option == "--state") {
      line.state = value;
    } else if (option == "--checklist") {
      line.checklist = value;
    } else if (option == "--token-key-file") {
      line.tokenKeyFile = value;
    } else if (option == "--report-dir") {
      line.reportDir = value;
    } else if (option == "--allow-origin") {
      // The only option that accumulates; any other option given twice keeps its last value.
      line.allowedOrigins.emplace_back(value);
    } else {
      error = "unknown option: " + std::string(option);
      return false;
    }
  }
  return true;
}

}  // namespace AssistantServer
