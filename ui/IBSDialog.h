// The host interface of the page: the one way native code reaches the dialog that shows
// the user interface and the script functions of its page.
#pragma once

#include "common/Variant.h"
#include "platform/kernel/WinTypes.h"
#include "platform/user/Messages.h"

namespace Kavrel::UI {

using Platform::HRESULT;
using Platform::HWND;
using Platform::UINT;
using Platform::WStringView;

// Receives the object CreateScriptObject made: a VT_DISPATCH reference to it, which the
// page keeps for as long as it lives.
class IScriptObjectConsumer {
 public:
  virtual ~IScriptObjectConsumer() = default;
  virtual void OnScriptObject(const VARIANT& object) = 0;
};

// Operations in slot order; the defaults of slots 3 to 8 are what a host that does not
// offer them answers.
class IBSDialog {
 public:
  virtual ~IBSDialog() = default;
  virtual HWND GetHwnd() = 0;
  // Resizes the window; a non-positive value fits that dimension to the page.
  virtual HRESULT SetSize(int width, int height) = 0;
  // Reserved, never called.
  virtual bool Reserved() { return false; }
  // Calls the page's global function `name`. The arguments are stored last-first:
  // args[0] is the function's last parameter, args[count - 1] its first. result may be
  // null.
  virtual HRESULT CallScript(WStringView name, const VARIANT* args, UINT count, VARIANT* result) {
    return Platform::E_NOTIMPL;
  }
  // Assigns the page's global variable `name`.
  virtual HRESULT SetScriptProperty(WStringView name, const VARIANT& value) { return Platform::E_NOTIMPL; }
  // Reads the page's global variable `name`.
  virtual HRESULT GetScriptProperty(WStringView name, VARIANT* result) { return Platform::E_NOTIMPL; }
  // Runs a script text in the page's window.
  virtual HRESULT ExecScript(WStringView code) { return Platform::E_NOTIMPL; }
  // Creates an object with `new constructorName()` in the page and hands it over.
  virtual HRESULT CreateScriptObject(WStringView constructorName, IScriptObjectConsumer* consumer) {
    return Platform::E_NOTIMPL;
  }
};

// The process-wide host whose page native code reports to (the application's main
// dialog); null while there is none.
IBSDialog* GetPublishedDialog();
void PublishDialog(IBSDialog* dialog);

}  // namespace Kavrel::UI
