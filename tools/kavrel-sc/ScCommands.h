// The operations of kavrel-sc on the process's service control manager (the machine
// root of KAVREL_MACHINE, else the default one), printing what sc.exe prints.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::ScTool {

struct CreateOptions {
  std::string name;
  std::string binaryPath;                  // binPath=
  Platform::DWORD startType = 3;           // start= (SERVICE_DEMAND_START)
  Platform::DWORD serviceType = 0x10;      // type= (SERVICE_WIN32_OWN_PROCESS)
  std::optional<std::string> displayName;  // DisplayName=
};

// Each returns the Win32 error of the failed step (0 on success), after printing the
// result or "[SC] <Function> FAILED <code>:" with the error's text to `out`.
Platform::DWORD Create(const CreateOptions& options, std::ostream& out);
Platform::DWORD Start(const std::string& name, std::ostream& out);
Platform::DWORD Stop(const std::string& name, std::ostream& out);
Platform::DWORD Query(const std::string& name, std::ostream& out);
Platform::DWORD Delete(const std::string& name, std::ostream& out);

// The system's text for a Win32 error, as FormatMessage gives it (English).
std::string ErrorText(Platform::DWORD error);

}  // namespace Kavrel::ScTool
