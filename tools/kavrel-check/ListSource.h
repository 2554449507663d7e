// Where the check list comes from and loading it into the process-wide document the way
// the program does: --list FILE|URL, else the program's "ConfigUrl" setting, else the
// deployment's server.
#pragma once

#include <string>

namespace Kavrel::CheckTool {

struct LoadedList {
  std::string address;  // the file or URL it was read from
  std::string sha256;   // of the bytes as read (before decryption), lower-case hex
};

// The address the program itself would load: the setting "ConfigUrl" of Tarnvik, else
// the deployment's server_base (or the built-in one) followed by "getXML2".
std::string ProgramListAddress();

// Reads, decrypts and parses the list at `address` and publishes it. Copies that the
// program keeps of a download are not written. False with `error` saying why.
bool LoadList(const std::string& address, LoadedList& list, std::string& error);

}  // namespace Kavrel::CheckTool
