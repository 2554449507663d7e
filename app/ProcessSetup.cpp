#include "app/ProcessSetup.h"

#include "app/CryptoNames.h"
#include "platform/kernel/Environment.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/WinPath.h"

namespace Kavrel {

using namespace Platform;

WString ProgramFolder() {
  const WString program = ModuleFileName();
  if (program.empty()) return {};
  return PathAppend(program, u"..");
}

HRESULT SetUpProcess(const WCHAR* instanceName, Mutex& instance) {
  InitializeProcessRuntime();
  const WString folder = ProgramFolder();
  if (folder.empty() || !SetEnvironmentVariable(u"AppPath", WStringView(folder)))
    return HRESULT_FROM_WIN32(GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_FILE_NOT_FOUND);

  const HRESULT created = instance.Create(instanceName, true);
  if (created == 1) {
    instance.Clear();
    return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
  }
  if (FAILED(created)) return created;

  // A missing algorithm shows where it is looked up; start-up goes on without it.
  RegisterCryptoNames();
  // COM (apartment model) has no counterpart here: the program's objects are plain C++.
  return S_OK;
}

void CleanUpProcess(Mutex& instance) {
  ReleaseCryptoNames();
  instance.Clear();
  // COM: nothing was initialised.
}

}  // namespace Kavrel
