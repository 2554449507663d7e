// Recorders at the borders of the application: the modal service, the shell and the
// dialog host, so that the tests see what a command shows, opens or calls.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/Variant.h"
#include "platform/shell/Shell.h"
#include "platform/user/Modal.h"
#include "ui/IBSDialog.h"

namespace Kavrel::Test {

// Records every request under the mutex so that shows from other threads are kept, and answers
// IDOK each time as if OK had been pressed. Requests() returns a copy taken under the same lock.
class RecordingModal : public Platform::IModalService {
 public:
  int Show(const Platform::ModalRequest& request) override {
    std::lock_guard lock(mutex);
    requests.push_back(request);
    return Platform::IDOK;
  }
  std::vector<Platform::ModalRequest> Requests() {
    std::lock_guard lock(mutex);
    return requests;
  }
  std::mutex mutex;
  std::vector<Platform::ModalRequest> requests;
};

struct ShellCall {
  Platform::WString verb;
  Platform::WString file;
  bool hasParameters = false;
  int show = 0;
};

class RecordingShell : public Platform::IShell {
 public:
  // Null strings are recorded as empty, and parameters only as present or absent. onCall runs
  // before the call is stored, so it sees only earlier calls. The value 42 in hInstApp is above
  // 32, which ShellExecute callers read as success.
  Platform::BOOL ShellExecuteEx(Platform::SHELLEXECUTEINFOW* info) override {
    ShellCall call;
    call.verb = info->lpVerb ? info->lpVerb : u"";
    call.file = info->lpFile ? info->lpFile : u"";
    call.hasParameters = info->lpParameters != nullptr;
    call.show = info->nShow;
    if (onCall) onCall(call);
    calls.push_back(call);
    info->hInstApp = reinterpret_cast<Platform::HINSTANCE>(std::intptr_t{42});
    return Platform::TRUE_;
  }
  std::vector<ShellCall> calls;
  std::function<void(const ShellCall&)> onCall;
};

struct ScriptCall {
  Platform::WString name;
  std::vector<Variant> args;  // as handed over: last parameter first
  Platform::UINT count = 0;
  bool wantsResult = false;
};

class RecordingHost : public UI::IBSDialog {
 public:
  Platform::HWND GetHwnd() override { return hwnd; }
  Platform::HRESULT SetSize(int, int) override { return Platform::S_OK; }
  Platform::HRESULT CallScript(Platform::WStringView name, const VARIANT* args, Platform::UINT count,
                               VARIANT* result) override {
    // Copies count VARIANTs from args and notes whether a result pointer was given; the result
    // itself is left untouched.
    ScriptCall call{Platform::WString(name), std::vector<Variant>(args, args + count), count,
                    result != nullptr};
    calls.push_back(std::move(call));
    return Platform::S_OK;
  }
  Platform::HWND hwnd = nullptr;
  std::vector<ScriptCall> calls;
};

// Installs the recorders for the life of the object.
struct Recorders {
  // Installs the shared recorders; the destructor resets both services to null, not to whatever
  // was set before.
  Recorders() {
    Platform::SetModalService(modal);
    Platform::SetShell(shell);
  }
  ~Recorders() {
    Platform::SetModalService(nullptr);
    Platform::SetShell(nullptr);
  }
  std::shared_ptr<RecordingModal> modal = std::make_shared<RecordingModal>();
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
};

}  // namespace Kavrel::Test
