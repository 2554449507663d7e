// The host processes behind services: started detached from the caller, recognised by
// their process id together with their kernel start time (so that a process id the
// kernel has handed to a newer process never counts as the service), and stopped with
// a signal and, after a bound, by force.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

struct ServiceProcessId {
  DWORD pid = 0;  // 0: no process
  // The process's start time in clock ticks after boot (/proc/<pid>/stat, field 22).
  std::uint64_t startTime = 0;

  bool operator==(const ServiceProcessId&) const = default;
};

struct DetachedLaunch {
  std::filesystem::path program;         // host file to run
  std::vector<std::string> arguments;    // after argv[0] (which is `program`)
  std::vector<std::string> environment;  // "NAME=value", the whole environment
  std::filesystem::path workingFolder;   // empty or missing: the root folder
};

// Runs the program in a new session (its own process group), not as a child of the
// caller, with its standard streams on /dev/null and no other descriptor. Returns a
// Win32 error: ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT ... when
// the program cannot be run.
DWORD StartDetachedProcess(const DetachedLaunch& launch, ServiceProcessId* started);

// Whether the very process `id` names still runs (a zombie has ended).
bool IsServiceProcessAlive(const ServiceProcessId& id);

// Sends SIGTERM now and leaves a detached watchdog that sends SIGKILL unless the process
// has ended within killAfterMs. ERROR_SERVICE_NOT_ACTIVE-like cases are the caller's:
// here a process that has already ended gives ERROR_INVALID_HANDLE.
DWORD StopServiceProcess(const ServiceProcessId& id, DWORD killAfterMs);

// The calling process's own identity.
ServiceProcessId CurrentServiceProcessId();

// Milliseconds on a clock every process of the computer shares (time since boot).
std::uint64_t SystemClockMs();

}  // namespace Kavrel::Platform
