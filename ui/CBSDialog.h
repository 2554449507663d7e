// The HTML dialog: hosts the page (served by its script bridge and, on the desktop,
// shown in an embedded browser window), runs the page's window.external calls, lets
// native code call page functions from any thread, and turns clicks on the page's
// window-chrome elements into window actions.
//
// Threads: the thread that creates the dialog is its window thread. Synchronous calls
// (callc), chrome actions and every page-function call run there; other threads reach
// the page through the private message 0x401 (SendMessage), whose wParam selects the
// operation (1 call a page function, 2 call a script callback, 3 set a property, 4 get
// a property, 5 run script, 6 create an object) and whose lParam points to the
// sender's parameter block. While the window thread waits for the page it keeps serving
// its messages, so a page function may itself call callc.
//
// The bridge listens on 127.0.0.1 at TARNVIK_PORT, else on any free port; a TARNVIK_PORT
// that is not a port number, or is taken, makes the creation fail. Without a display
// (TARNVIK_HEADLESS=1, or no DISPLAY/WAYLAND_DISPLAY) there is no window on screen: the
// bridge serves the page to any browser that opens PageUrl().
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gtk/WebView.h"
#include "ui/AsyncSequencer.h"
#include "ui/DialogCreateParams.h"
#include "ui/PageChannel.h"
#include "ui/ScriptBridgeServer.h"

namespace Kavrel::UI {

// The private message of the dialog (WM_USER + 1) and its operations.
constexpr UINT WM_BSDIALOG_SCRIPT = Platform::WM_USER + 1;
enum ScriptOperation : Platform::WPARAM {
  kOpCallFunction = 1,
  kOpCallCallback = 2,
  kOpSetProperty = 3,
  kOpGetProperty = 4,
  kOpExecScript = 5,
  kOpCreateObject = 6,
};
// What the message handler sees for the registered message "AssistantNotify".
constexpr UINT kAssistantNotifyForward = 0x8001;

class CBSDialog final : public IBSDialog,
                        private IUiThread,
                        private Platform::IWebViewEvents,
                        public std::enable_shared_from_this<CBSDialog> {
 public:
  // Use CreateBSDialog; public for std::make_shared.
  explicit CBSDialog(const DialogCreateParams& params);
  ~CBSDialog() override;

  HWND GetHwnd() override;
  HRESULT SetSize(int width, int height) override;
  HRESULT CallScript(WStringView name, const VARIANT* args, UINT count, VARIANT* result) override;
  HRESULT SetScriptProperty(WStringView name, const VARIANT& value) override;
  HRESULT GetScriptProperty(WStringView name, VARIANT* result) override;
  HRESULT ExecScript(WStringView code) override;
  HRESULT CreateScriptObject(WStringView constructorName, IScriptObjectConsumer* consumer) override;

  // The address that opens the page with access to the bridge (the token rides in the
  // fragment). Tarnvik prints it as its "page: " line.
  std::string PageUrl() const;
  int BridgePort() const;
  const std::string& BridgeToken() const;

  // The bridge's step hold (5 s) and stream ping interval (10 s), shorter for tests.
  void SetBridgeTimings(std::chrono::milliseconds stepHold, std::chrono::milliseconds ping);

  // Hands the result of an asynchronous call to the page callback `callback`
  // (operation 2; from any thread).
  HRESULT InvokeCallback(std::int64_t callback, const VARIANT& result);
  CommandHandler Handler() const { return commandHandler_; }

  // The steps of CreateBSDialog and DestroyBSDialog.
  bool Start();
  void Destroy();

 private:
  struct ScriptOpBlock;

  // IUiThread
  bool IsCurrent() const override;
  bool Post(std::function<void()> task) override;
  void WaitUntil(const std::function<bool()>& ready) override;
  void Wake() override;

  // IWebViewEvents
  bool OnBeforeNavigate(const std::string& url) override;
  void OnNewWindow(const std::string& url) override;
  void OnDocumentComplete(const std::string& url) override;
  void OnContentResized() override;
  bool OnKeyDown(UINT virtualKey, bool ctrl, bool alt, bool shift) override;
  bool OnContextMenu(bool overSelection) override;
  void OnCloseRequest() override;

  static Platform::LRESULT StaticWindowProc(HWND hwnd, UINT message, Platform::WPARAM wParam,
                                            Platform::LPARAM lParam);
  Platform::LRESULT WindowProc(UINT message, Platform::WPARAM wParam, Platform::LPARAM lParam);
  HRESULT RunScriptOp(ScriptOpBlock& block);
  HRESULT SendScriptOp(ScriptOpBlock& block);
  void RunNextTask();

  Variant RunCallc(const Variant& name, const ScriptArgs& args);
  bool OnAsync(AsyncRequest request, bool queued);
  bool OnChrome(const ChromeRequest& request);
  void ChromeAction(const std::string& id, const std::string& target);
  bool OnFile(std::string_view path, std::string* bytes, std::string* contentType);
  HRESULT MeasurePage(int* width, int* height);
  void ShowPopupMenu();

  // From the creation record.
  HWND parent_;
  Platform::WString title_;
  bool systemCaption_;
  int fitToPage_;
  int maxWidth_;
  int maxHeight_;
  HMODULE resourceModule_;
  HICON icon_;
  HMENU menu_;
  MenuProvider menuProvider_;
  std::string pagePath_;  // the page among the resources, or empty
  std::string url_;       // the page as a URL, when it is not a resource
  CommandHandler commandHandler_;
  MessageHandler messageHandler_;

  Platform::DWORD uiThread_ = 0;
  std::atomic<HWND> hwnd_{nullptr};
  UINT assistantNotify_ = 0;
  std::string currentUrl_;  // the loaded document, without fragment
  bool fitting_ = false;
  int width_ = 0;
  int height_ = 0;

  std::shared_ptr<PageChannel> channel_;
  std::unique_ptr<ScriptBridgeServer> server_;
  std::unique_ptr<Platform::IWebView> view_;

  std::mutex tasksLock_;
  std::deque<std::function<void()>> tasks_;

  std::mutex sequencerLock_;  // also keeps queued calls in order on their way in
  AsyncSequencer sequencer_;
};

// The IBSDialog pointers of all open dialogs, in creation order.
std::vector<IBSDialog*> GetOpenDialogs();

}  // namespace Kavrel::UI
