// Temporary: hosts the page for a one-off browser check of the bridge.
#include <cstdio>
#include <thread>
#include <chrono>
#include "platform/Messages.h"
#include "platform/Text.h"
#include "ui/CBSDialog.h"
using namespace Kavrel;
// Dispatches on the command name. A name that is not a string, or that is unknown, gives an empty
// Variant. "echo" returns its first argument, and "call_js" calls the page function named by the
// first argument with the other three.
static VARIANT Handler(UI::IBSDialog* host, const VARIANT* name, const VARIANT* a1, const VARIANT* a2, const VARIANT* a3, const VARIANT* a4) {
  std::u16string n = name->vt == VT_BSTR ? name->bstrVal : u"";
  if (n == u"echo") return *a1;
  if (n == u"inner") return Variant::I4(7);
  if (n == u"call_js") { VARIANT args[3] = {*a2, *a3, *a4}; host->CallScript(a1->bstrVal, args, 3, nullptr); return Variant{}; }
  // Returns the page's answer when CallScript returns 0, otherwise the HRESULT as an integer.
  if (n == u"ask" || n == u"askFromWorker") { Variant r; Platform::HRESULT hr = host->CallScript(u"pageAnswer", nullptr, 0, &r); return hr == 0 ? r : Variant::I4(hr); }
  if (n == u"ui_notify") { std::fprintf(stderr, "notify %s\n", Platform::Utf16ToUtf8(a1->bstrVal).c_str()); return Variant{}; }
  return Variant{};
}
int main() {
  // The dialog routes every page command to Handler.
  UI::DialogCreateParams p; p.systemCaption = 0; p.htmlResourceId = 200; p.commandHandler = &Handler;
  auto* d = UI::CreateBSDialog(&p);
  if (!d) return 1;
  std::printf("page: %s\n", static_cast<UI::CBSDialog*>(d)->PageUrl().c_str());
  std::fflush(stdout);
  // After four seconds the thread runs a script through the bridge. It then reads the value back
  // and prints both HRESULTs in hex.
  std::thread([d] {
    std::this_thread::sleep_for(std::chrono::seconds(4));
    Platform::HRESULT hr = d->ExecScript(u"window.kavrelCheck = external.callc('echo', 'bridge ok'); document.getElementById('status').textContent = window.kavrelCheck + ' ' + location.href;");
    Variant v; Platform::HRESULT hr2 = d->GetScriptProperty(u"kavrelCheck", &v);
    std::fprintf(stderr, "exec %08x get %08x %s\n", (unsigned)hr, (unsigned)hr2, Platform::Utf16ToUtf8(v.bstrVal).c_str());
  }).detach();
  Platform::MSG msg;
  // Runs the message loop until GetMessageW returns 0 or an error, then destroys the dialog.
  while (Platform::GetMessageW(&msg, nullptr, 0, 0) > 0) { Platform::DispatchMessageW(&msg); }
  UI::DestroyBSDialog(d);
  std::fprintf(stderr, "ended\n");
  return 0;
}
