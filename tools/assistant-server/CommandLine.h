// assistant-server [--http-port N] [--https-port N] [--root DIR] [--state DIR]
//                  [--checklist FILE] [--exit-on-stdin-eof]
#pragma once

#include <filesystem>
#include <string>

namespace AssistantServer {

struct CommandLine {
  int httpPort = 0;   // 0: any free port
  int httpsPort = 0;
  std::filesystem::path root;   // empty: no files served
  std::filesystem::path state;  // empty: a fresh temporary folder
  std::filesystem::path checklist;  // packed check list for getXML2; empty: 404
  bool exitOnStdinEof = false;
};

// False with `error` set on an unknown option or a bad value.
bool ParseCommandLine(int argc, char** argv, CommandLine& line, std::string& error);

}  // namespace AssistantServer
