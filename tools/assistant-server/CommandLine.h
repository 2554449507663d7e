// assistant-server [--http-port N] [--https-port N] [--root DIR] [--state DIR]
//                  [--checklist FILE] [--token-key-file FILE] [--report-dir DIR]
//                  [--allow-origin ORIGIN]... [--exit-on-stdin-eof]
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace AssistantServer {

struct CommandLine {
  int httpPort = 0;   // 0: any free port
  int httpsPort = 0;
  std::filesystem::path root;   // empty: no files served
  std::filesystem::path state;  // empty: a fresh temporary folder
  std::filesystem::path checklist;  // packed check list for getXML2; empty: 404
  // The page's token key: a "token_key=" line (deployment.ini) or the first line.
  std::filesystem::path tokenKeyFile;  // empty: the page's signed requests are refused
  std::filesystem::path reportDir;     // where posted reports are kept; empty: nowhere
  std::vector<std::string> allowedOrigins;  // origins given CORS headers
  bool exitOnStdinEof = false;
};

// False with `error` set on an unknown option or a bad value.
bool ParseCommandLine(int argc, char** argv, CommandLine& line, std::string& error);

}  // namespace AssistantServer
