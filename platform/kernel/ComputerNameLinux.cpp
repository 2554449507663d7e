/*
 * Takes the host name from gethostname and derives the NetBIOS name from its first label.
 * GetComputerNameA then serves that name with Windows' buffer-size protocol.
 */
#include <unistd.h>

#include <cstring>

#include "platform/kernel/ComputerName.h"
#include "platform/kernel/Text.h"

namespace Kavrel::Platform {

std::string HostName() {
  char host[256] = {};
  // Passing one byte less than the buffer keeps a final zero, so the string stays terminated even
  // if the name is cut.
  if (::gethostname(host, sizeof host - 1) != 0) return {};
  std::string name(host);
  // Keeps only the first label: host.example.org gives host.
  return name.substr(0, name.find('.'));
}

std::string NetBiosName(std::string_view hostName) {
  const std::string label(hostName.substr(0, hostName.find('.')));
  return ToUpperUtf8(label.substr(0, MAX_COMPUTERNAME_LENGTH));
}

std::string ComputerNetBiosName() {
  const std::string host = HostName();
  // A machine with no host name gets a fixed name instead.
  return NetBiosName(host.empty() ? "KAVREL-PC" : host);
}

BOOL GetComputerNameA(char* buffer, DWORD* size) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  const std::string name = ComputerNetBiosName();
  // The buffer must hold the name and its terminator. For a 15-character name, *size 15 fails and
  // reports 16.
  if (buffer == nullptr || *size <= name.size()) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE_;
  }
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return TRUE_;
}

}  // namespace Kavrel::Platform
