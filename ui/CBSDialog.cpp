/*
 * Implements the HTML dialog: the process-wide dialog lists, the window procedure of the window
 * thread, the routing of native page calls to that thread, fitting the window to the page, and the
 * handlers for the page's bridge requests and browser events. CreateBSDialog builds a CBSDialog
 * and calls Start, which binds the window thread and creates the PageChannel and the
 * ScriptBridgeServer, whose handlers lead back into OnAsync, OnChrome and OnFile. Start then
 * creates the window and, when there is a display, the web view. A native page call is packed into
 * a ScriptOpBlock and runs directly on the window thread or is sent there as WM_BSDIALOG_SCRIPT;
 * other work from other threads goes through Post's queue and kTaskMessage. g_alive holds
 * ownership, g_open lists the open windows, and the message loop ends when g_open empties; both
 * are guarded by g_dialogsLock, while g_published is atomic.
 */
#include "ui/CBSDialog.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "common/MessagePump.h"
#include "platform/kernel/Text.h"
#include "platform/user/Modal.h"
#include "system/InternetExplorer.h"
#include "ui/AsyncCallQueue.h"
#include "ui/BrowserPolicy.h"
#include "ui/ExternalAsyncThread.h"
#include "ui/PageResources.h"
#include "ui/PageServerRoutes.h"

namespace Kavrel::UI {

using namespace Platform;

namespace {

constexpr WCHAR kWindowClass[] = u"KavrelBSDialog";
// Posted to the dialog for each task queued for its window thread.
constexpr UINT kTaskMessage = WM_APP + 1;
// How often a wait for the page looks at its condition when no message comes.
constexpr DWORD kReadyRecheckMs = 50;
// SetSize returns this when it is called from a thread other than the window thread.
constexpr HRESULT RPC_E_WRONG_THREAD = static_cast<HRESULT>(0x8001010Eu);

// Window styles of the dialog, as a dialog template would carry them.
constexpr DWORD kCaptionStyle = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX |
                                DS_MODALFRAME | DS_FIXEDSYS;  // 0x90CA0088
// Used without a system caption: it has no WS_CAPTION and no DS_MODALFRAME.
constexpr DWORD kPlainStyle =
    WS_POPUP | WS_VISIBLE | WS_SYSMENU | WS_MINIMIZEBOX | DS_FIXEDSYS;  // 0x900A0008
// Added only when fitToPage is 0, so a window that follows its page's size cannot be resized or
// maximized by the user.
constexpr DWORD kResizableStyle = WS_THICKFRAME | WS_MAXIMIZEBOX;       // 0x50000

std::mutex g_dialogsLock;
// The registry's owning references. Copies taken by shared_from_this in OnAsync can keep a dialog
// alive after DestroyBSDialog has removed it from this list.
std::vector<std::shared_ptr<CBSDialog>> g_alive;  // created and not yet destroyed
std::vector<IBSDialog*> g_open;                   // the open-dialog list
std::atomic<IBSDialog*> g_published{nullptr};

// Returns 0 when TARNVIK_PORT is unset or empty, which leaves the server to pick a port. Otherwise
// the whole text must be a decimal number from 1 to 65535, else the result is -1 and Start fails.
// Example: "8080" gives 8080; "80x" stops parsing before the end and gives -1; "0" gives -1.
int PortFromEnvironment() {
  const char* text = std::getenv("TARNVIK_PORT");
  if (!text || !*text) return 0;
  int port = 0;
  const char* end = text + std::char_traits<char>::length(text);
  auto [ptr, ec] = std::from_chars(text, end, port);
  return ec == std::errc() && ptr == end && port > 0 && port < 65536 ? port : -1;
}

bool RegisterDialogClass(WNDPROC proc) {
  // The class is registered once per process by the first caller. Later calls get that first
  // outcome, even a failure, and their proc argument is ignored.
  static const bool registered = [proc] {
    WNDCLASSEXW wc;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0;
  }();
  return registered;
}

}  // namespace

// Parameters and outcome of one page operation. The calling thread fills the block and the window
// thread reads it; done tells SendScriptOp whether RunScriptOp reached the block at all.
struct CBSDialog::ScriptOpBlock {
  WPARAM op = 0;
  std::string name;
  std::vector<Variant> args;
  // The caller's output VARIANT for a call or a get; null when no result is wanted.
  Variant* result = nullptr;
  IScriptObjectConsumer* consumer = nullptr;
  std::int64_t callback = 0;
  Variant value;
  HRESULT hr = E_FAIL;
  bool done = false;
};

IBSDialog* GetPublishedDialog() { return g_published.load(); }
void PublishDialog(IBSDialog* dialog) { g_published.store(dialog); }

std::vector<IBSDialog*> GetOpenDialogs() {
  std::lock_guard lock(g_dialogsLock);
  return g_open;
}

IBSDialog* CreateBSDialog(const DialogCreateParams* params) {
  // A missing record, or one whose size field does not match this build's DialogCreateParams, is
  // refused. A dialog whose Start fails is destroyed and is released when the local shared_ptr
  // goes out of scope.
  if (!params || params->size != sizeof(DialogCreateParams)) return nullptr;
  auto dialog = std::make_shared<CBSDialog>(*params);
  if (!dialog->Start()) {
    dialog->Destroy();
    return nullptr;
  }
  std::lock_guard lock(g_dialogsLock);
  g_alive.push_back(dialog);
  // The raw pointer stays valid as long as g_alive holds the shared_ptr.
  return dialog.get();
}

// Pointers that are unknown or already destroyed are ignored. The entry is removed under the lock,
// but Destroy runs outside it: DestroyWindow re-enters WindowProc's WM_DESTROY, which locks
// g_dialogsLock again, and the mutex is not recursive.
void DestroyBSDialog(IBSDialog* dialog) {
  std::shared_ptr<CBSDialog> owned;
  {
    std::lock_guard lock(g_dialogsLock);
    auto it = std::find_if(g_alive.begin(), g_alive.end(), [&](const auto& d) { return d.get() == dialog; });
    if (it == g_alive.end()) return;
    owned = *it;
    g_alive.erase(it);
  }
  owned->Destroy();
  // Asynchronous calls still running keep the object until they end; their page calls
  // fail, the window being gone.
}

// A resource page wins: params.url is kept only when no resource path was derived. width_ and
// height_ are clamped to 0, while maxWidth_ and maxHeight_ keep the raw values, so a non-positive
// value means no limit in SetSize.
CBSDialog::CBSDialog(const DialogCreateParams& params)
    : parent_(params.parent),
      title_(params.title ? params.title : u""),
      systemCaption_(params.systemCaption != 0),
      fitToPage_(params.fitToPage),
      maxWidth_(params.width),
      maxHeight_(params.height),
      resourceModule_(params.resourceModule),
      icon_(params.icon),
      menu_(params.menu),
      menuProvider_(params.menuProvider),
      pagePath_(PagePathOf(params.htmlResourceId, params.htmlResourceName)),
      url_(params.url && pagePath_.empty() ? Utf16ToUtf8(params.url) : std::string{}),
      commandHandler_(params.commandHandler),
      messageHandler_(params.messageHandler),
      width_(std::max(params.width, 0)),
      height_(std::max(params.height, 0)) {}

CBSDialog::~CBSDialog() = default;

bool CBSDialog::Start() {
  // The creating thread becomes the window thread. IsCurrent, Wake and the window's messages all
  // depend on it, so Start must run on the thread that will pump this dialog's messages.
  uiThread_ = GetCurrentThreadId();
  assistantNotify_ = RegisterWindowMessageW(u"AssistantNotify");
  if (!RegisterDialogClass(&CBSDialog::StaticWindowProc)) return false;

  // The channel reaches the window thread only through the dialog's IUiThread side, and it answers
  // synchronous callc requests through RunCallc.
  channel_ = std::make_shared<PageChannel>(
      static_cast<IUiThread&>(*this),
      [this](const Variant& name, const ScriptArgs& args) { return RunCallc(name, args); });
  const int port = PortFromEnvironment();
  if (port < 0) return false;
  ScriptBridgeServer::Handlers handlers;
  handlers.async = [this](AsyncRequest request, bool queued) { return OnAsync(std::move(request), queued); };
  handlers.chrome = [this](const ChromeRequest& request) { return OnChrome(request); };
  handlers.file = [this](std::string_view path, std::string* bytes, std::string* type) {
    return OnFile(path, bytes, type);
  };
  AddPageServerRoutes(handlers);
  HRESULT hr = S_OK;
  // The server starts before the window exists, so PageUrl() is already valid when the web view
  // navigates below.
  server_ = ScriptBridgeServer::Start(channel_, std::move(handlers), port, &hr);
  if (!server_) return false;

  DWORD style = systemCaption_ ? kCaptionStyle : kPlainStyle;
  // Example: systemCaption_ true and fitToPage_ 0 gives kCaptionStyle plus thickframe and maximize
  // box; any non-zero fitToPage_ leaves the frame fixed.
  if (fitToPage_ == 0) style |= kResizableStyle;
  // `this` travels as the creation parameter so that StaticWindowProc can attach the dialog at
  // WM_NCCREATE, before CreateWindowExW returns.
  HWND hwnd = CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, title_.empty() ? nullptr : title_.c_str(), style,
                              0, 0, width_, height_, parent_, nullptr, nullptr, this);
  if (!hwnd) return false;
  hwnd_ = hwnd;
  {
    std::lock_guard lock(g_dialogsLock);
    // Only windows that were actually created join g_open, the list whose emptying ends the
    // message loop.
    g_open.push_back(this);
  }

  if (!IsHeadless()) {
    WebViewOptions options;
    options.caption = systemCaption_;
    options.resizable = fitToPage_ == 0;
    options.width = width_;
    options.height = height_;
    options.owner = parent_;
    if (icon_) options.iconImage = GetIconFileImage(icon_);
    view_ = CreateWebView(hwnd, options, this);
    // Without a working display the page is still served to any browser.
    if (view_) view_->Navigate(url_.empty() ? PageUrl() : url_);
  }
  return true;
}

// Each step checks its own member first, so Destroy also works on a dialog whose Start stopped
// partway.
void CBSDialog::Destroy() {
  if (GetPublishedDialog() == this) PublishDialog(nullptr);
  if (channel_) channel_->Shutdown();
  if (HWND hwnd = hwnd_.load(); hwnd && IsWindow(hwnd)) DestroyWindow(hwnd);
  view_.reset();
  // After the window: its page's connections are closed by then, so the server does
  // not wait for them.
  if (server_) server_->Stop();
  std::lock_guard lock(tasksLock_);
  // Tasks that never ran are dropped here, together with whatever they captured.
  tasks_.clear();
}

HWND CBSDialog::GetHwnd() { return hwnd_.load(); }

std::string CBSDialog::PageUrl() const {
  // Empty until Start has created the server.
  if (!server_) return {};
  return server_->PageUrl(pagePath_.empty() ? "/" : pagePath_);
}

int CBSDialog::BridgePort() const { return server_ ? server_->Port() : 0; }

const std::string& CBSDialog::BridgeToken() const {
  // A function-local static empty string is returned so that the reference never dangles when
  // there is no server.
  static const std::string kNone;
  return server_ ? server_->Token() : kNone;
}

void CBSDialog::SetBridgeTimings(std::chrono::milliseconds stepHold, std::chrono::milliseconds ping) {
  if (channel_) channel_->SetStepHold(stepHold);
  if (server_) server_->SetPingInterval(ping);
}

// --- the window thread ---------------------------------------------------------------

bool CBSDialog::IsCurrent() const { return GetCurrentThreadId() == uiThread_; }

bool CBSDialog::Post(std::function<void()> task) {
  // Fails once WM_DESTROY has cleared hwnd_; in that case the task is not queued.
  HWND hwnd = hwnd_.load();
  if (!hwnd) return false;
  {
    std::lock_guard lock(tasksLock_);
    tasks_.push_back(std::move(task));
  }
  // One message per task, so a task that waits inside lets the next ones run.
  return PostMessageW(hwnd, kTaskMessage, 0, 0) != FALSE_;
}

// Runs one task per kTaskMessage, in FIFO order. The lock is released before task() is called, so
// a task may Post more tasks, or run a nested loop that runs the next tasks, without deadlocking.
void CBSDialog::RunNextTask() {
  std::function<void()> task;
  {
    std::lock_guard lock(tasksLock_);
    if (tasks_.empty()) return;
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  task();
}

void CBSDialog::WaitUntil(const std::function<bool()>& ready) {
  // A nested message loop: the page may call back in (callc) while we wait for it.
  // Wake() posts a message, but the web view, which pumps this thread's messages while
  // it measures the page, may take it first: ready() is looked at every
  // kReadyRecheckMs as well.
  ServeMessagesUntil(ready, [] { return kReadyRecheckMs; });
}

// This is a thread message, not a window message, so it needs no hwnd.
void CBSDialog::Wake() { PostThreadMessageW(uiThread_, WM_NULL, 0, 0); }

// The dialog pointer arrives in lpCreateParams with WM_NCCREATE and is kept in GWLP_USERDATA.
// Messages that arrive before it get default handling.
LRESULT CBSDialog::StaticWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<CBSDialog*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
  // hwnd_ is set this early so that WindowProc has the handle during creation, before
  // CreateWindowExW returns.
  if (message == WM_NCCREATE) self->hwnd_ = hwnd;
  return self->WindowProc(message, wParam, lParam);
}

LRESULT CBSDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND hwnd = hwnd_.load();
  switch (message) {
    case kTaskMessage:
      RunNextTask();
      return 0;
    case WM_BSDIALOG_SCRIPT:
      if (!lParam) return E_FAIL;
      // The message's wParam overwrites the block's op, so it is the message that chooses the
      // operation.
      reinterpret_cast<ScriptOpBlock*>(lParam)->op = wParam;
      return RunScriptOp(*reinterpret_cast<ScriptOpBlock*>(lParam));
    case WM_NCLBUTTONDOWN:
      if (wParam == HTCAPTION && view_) view_->BeginMoveDrag();
      return 0;
    case WM_TIMER:  // no timer belongs to this dialog
      // The timer is killed so that it does not fire again.
      KillTimer(hwnd, wParam);
      return 0;
    // The window is destroyed before the handler is told, so when messageHandler_ sees WM_CLOSE,
    // WM_DESTROY has already run and GetHwnd returns null.
    case WM_CLOSE:
      DestroyWindow(hwnd);
      if (messageHandler_) messageHandler_(this, WM_CLOSE, wParam, lParam);
      return 0;
    // Clearing hwnd_ makes Post and SendScriptOp fail from now on. When the last open dialog goes,
    // PostQuitMessage ends the thread's message loop.
    case WM_DESTROY: {
      view_.reset();
      hwnd_ = nullptr;
      bool last = false;
      {
        std::lock_guard lock(g_dialogsLock);
        std::erase(g_open, static_cast<IBSDialog*>(this));
        last = g_open.empty();
      }
      if (last) PostQuitMessage(0);
      return 0;
    }
    case WM_COMMAND:
      // The handler receives the command id, the low word of wParam, in place of lParam.
      if (messageHandler_) messageHandler_(this, WM_COMMAND, wParam, LOWORD(static_cast<DWORD>(wParam)));
      return 0;
    case WM_COPYDATA:
      return messageHandler_ ? messageHandler_(this, WM_COPYDATA, wParam, lParam) : 0;
    default:
      // The check on assistantNotify_ keeps message 0 from matching when registration failed. The
      // handler sees kAssistantNotifyForward, because the registered number is not fixed.
      if (assistantNotify_ && message == assistantNotify_) {
        return messageHandler_ ? messageHandler_(this, kAssistantNotifyForward, wParam, lParam) : 0;
      }
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// --- page calls ---------------------------------------------------------------------------

HRESULT CBSDialog::RunScriptOp(ScriptOpBlock& block) {
  // An unknown operation yields E_FAIL but still marks the block done.
  HRESULT hr = E_FAIL;
  switch (block.op) {
    case kOpCallCallback:
      // The callback is only handed to the channel; S_OK does not mean that the page has run it.
      channel_->PostCallback(block.callback, block.value);
      hr = S_OK;
      break;
    case kOpCreateObject: {
      Variant object;
      hr = channel_->CallPage(PageCallKind::Construct, block.name, {}, &object);
      // The object reaches the consumer only on success; block.result is not used for this
      // operation.
      if (SUCCEEDED(hr) && block.consumer) block.consumer->OnScriptObject(object);
      break;
    }
    case kOpCallFunction:
      hr = channel_->CallPage(PageCallKind::Call, block.name, block.args, block.result);
      break;
    case kOpSetProperty:
      hr = channel_->CallPage(PageCallKind::Set, block.name, block.args, nullptr);
      break;
    case kOpGetProperty:
      hr = channel_->CallPage(PageCallKind::Get, block.name, {}, block.result);
      break;
    case kOpExecScript:
      // Exec carries no name; args[0] holds the script text.
      hr = channel_->CallPage(PageCallKind::Exec, {}, block.args, nullptr);
      break;
    default:
      break;
  }
  block.hr = hr;
  block.done = true;
  return hr;
}

HRESULT CBSDialog::SendScriptOp(ScriptOpBlock& block) {
  // On the window thread the operation runs directly. From any other thread, SendMessageW blocks
  // until the window thread has run it.
  if (IsCurrent()) return RunScriptOp(block);
  HWND hwnd = hwnd_.load();
  if (!hwnd) return E_FAIL;
  // The block lives on this thread's stack, so waiting for the answer is mandatory.
  SendMessageW(hwnd, WM_BSDIALOG_SCRIPT, block.op, reinterpret_cast<LPARAM>(&block));
  // done stays false when the message was never handled, for example because the window was
  // destroyed in between; that case gives E_FAIL.
  return block.done ? block.hr : E_FAIL;
}

HRESULT CBSDialog::CallScript(WStringView name, const VARIANT* args, UINT count, VARIANT* result) {
  // A null args array is accepted with a count of 0. Example: args a, b, c with count 3 are pushed
  // as c, b, a.
  if (count > 0 && !args) return E_POINTER;
  ScriptOpBlock block;
  block.op = kOpCallFunction;
  block.name = Utf16ToUtf8(name);
  // Stored last-first; the page gets them in the function's order.
  for (UINT i = count; i > 0; --i) block.args.push_back(args[i - 1]);
  block.result = result;
  return SendScriptOp(block);
}

HRESULT CBSDialog::SetScriptProperty(WStringView name, const VARIANT& value) {
  ScriptOpBlock block;
  block.op = kOpSetProperty;
  block.name = Utf16ToUtf8(name);
  block.args.push_back(value);
  return SendScriptOp(block);
}

HRESULT CBSDialog::GetScriptProperty(WStringView name, VARIANT* result) {
  ScriptOpBlock block;
  block.op = kOpGetProperty;
  block.name = Utf16ToUtf8(name);
  block.result = result;
  return SendScriptOp(block);
}

HRESULT CBSDialog::ExecScript(WStringView code) {
  ScriptOpBlock block;
  block.op = kOpExecScript;
  // The code is wrapped as a BSTR Variant in args[0], which is where Exec looks for it.
  block.args.push_back(Variant::Bstr(WString(code)));
  return SendScriptOp(block);
}

HRESULT CBSDialog::CreateScriptObject(WStringView constructorName, IScriptObjectConsumer* consumer) {
  ScriptOpBlock block;
  block.op = kOpCreateObject;
  block.name = Utf16ToUtf8(constructorName);
  block.consumer = consumer;
  return SendScriptOp(block);
}

HRESULT CBSDialog::InvokeCallback(std::int64_t callback, const VARIANT& result) {
  // Can be called from any thread; on other threads it blocks until the window thread has handed
  // the value to the channel.
  ScriptOpBlock block;
  block.op = kOpCallCallback;
  block.callback = callback;
  block.value = result;
  return SendScriptOp(block);
}

// --- size ------------------------------------------------------------------------------------

HRESULT CBSDialog::MeasurePage(int* width, int* height) {
  // With a web view, the browser measures the page. Without one, the page is asked and must answer
  // "width,height". Example: "640,480" gives 640 and 480; "640" and "640,480px" both give E_FAIL.
  if (view_) return view_->MeasureContent(width, height);
  Variant size;
  const HRESULT hr = channel_->CallPage(PageCallKind::Measure, std::string{}, {}, &size);
  if (FAILED(hr)) return hr;
  if (size.vt != VT_BSTR) return E_FAIL;
  const std::string text = Utf16ToUtf8(size.bstrVal);
  const auto comma = text.find(',');
  if (comma == std::string::npos) return E_FAIL;
  auto [p1, e1] = std::from_chars(text.data(), text.data() + comma, *width);
  auto [p2, e2] = std::from_chars(text.data() + comma + 1, text.data() + text.size(), *height);
  if (e1 != std::errc() || e2 != std::errc() || p2 != text.data() + text.size()) return E_FAIL;
  return S_OK;
}

HRESULT CBSDialog::SetSize(int width, int height) {
  // Sizing can reach the web view and pump messages, so it is refused off the window thread.
  if (!IsCurrent()) return RPC_E_WRONG_THREAD;
  if (width <= 0 || height <= 0) {
    int pageWidth = 0;
    int pageHeight = 0;
    // fitting_ is set during the measurement, so a content resize reported while it runs does not
    // start a second fit.
    fitting_ = true;
    const HRESULT hr = MeasurePage(&pageWidth, &pageHeight);
    fitting_ = false;
    if (FAILED(hr)) return hr;
    // The window toolkit sizes the page area; a caption, if any, comes on top of it,
    // so no caption height is added here.
    if (width <= 0) width = pageWidth;
    if (height <= 0) height = pageHeight;
  }
  // Only non-positive sides are measured: SetSize(500, 0) keeps width 500 and takes the page's
  // height. The limits then apply, so maxWidth_ 800 with a 1000x600 page gives 800x600.
  if (maxWidth_ > 0) width = std::min(width, maxWidth_);
  if (maxHeight_ > 0) height = std::min(height, maxHeight_);
  width_ = width;
  height_ = height;
  // Without a view, only the remembered size changes.
  if (view_) view_->SetClientSize(width, height);
  return S_OK;
}

// --- requests of the page ----------------------------------------------------------------

Variant CBSDialog::RunCallc(const Variant& name, const ScriptArgs& args) {
  // Without a command handler, every callc answers VT_EMPTY.
  if (!commandHandler_) return Variant{};
  return commandHandler_(this, &name, &args[0], &args[1], &args[2], &args[3]);
}

bool CBSDialog::OnAsync(AsyncRequest request, bool queued) {
  // The shared_ptr given to each thread keeps the dialog alive until the call ends, even after
  // DestroyBSDialog.
  auto self = shared_from_this();
  if (!queued) {
    // An unqueued call starts at once on a thread of its own, with no ordering against other
    // calls.
    AsyncCallQueue::RunOnOwnThread(new Model::ExternalAsyncThread(
        0, self, request.callback, std::move(request.name), std::move(request.args)));
    return true;
  }
  std::lock_guard lock(sequencerLock_);
  std::vector<AsyncRequest> ready;
  // Accept may hand back several calls or none. They are enqueued in the returned order while the
  // lock is still held. A refused request returns false to the bridge.
  if (sequencer_.Accept(std::move(request), &ready) != AsyncSequencer::Result::Accepted) return false;
  for (auto& call : ready) {
    AsyncCallQueue::Instance().Enqueue(
        new Model::ExternalAsyncThread(1, self, call.callback, std::move(call.name), std::move(call.args)));
  }
  return true;
}

bool CBSDialog::OnChrome(const ChromeRequest& request) {
  static const char* const kClickable[] = {"ui_close",   "ui_quit",     "ui_maximize",
                                           "ui_restore", "ui_minimize", "ui_menu"};
  const bool click =
      request.event == "click" && std::any_of(std::begin(kClickable), std::end(kClickable),
                                              [&](const char* id) { return request.id == id; });
  const bool drag = request.event == "mousedown" && request.id == "ui_title";
  // Only the listed ids on "click" and ui_title on "mousedown" are acted on; anything else returns
  // false to the bridge.
  if (!click && !drag) return false;
  // Tasks run only while the window exists, and the dialog outlives its window.
  Post([this, id = request.id, target = request.target] { ChromeAction(id, target); });
  return true;
}

void CBSDialog::ChromeAction(const std::string& id, const std::string& target) {
  HWND hwnd = hwnd_.load();
  if (id == "ui_title") {
    // The move goes through a posted WM_NCLBUTTONDOWN with HTCAPTION, which WindowProc turns into
    // the view's BeginMoveDrag. A press on an element with an id of its own does nothing.
    if (StartsWindowMove(target) && hwnd) PostMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
    return;
  }
  if (id == "ui_quit") {
    // This ends the thread's message loop without destroying the window.
    PostQuitMessage(0);
  } else if (id == "ui_maximize") {
    ShowWindow(hwnd, SW_SHOWMAXIMIZED);
  } else if (id == "ui_restore") {
    ShowWindow(hwnd, SW_RESTORE);
  } else if (id == "ui_minimize") {
    ShowWindow(hwnd, SW_MINIMIZE);
  } else if (id == "ui_menu") {
    ShowPopupMenu();
  }
  // "ui_close" is the dialog's cancel action, which does nothing in this dialog.
  if (commandHandler_) {
    const Variant name = Variant::Bstr(u"ui_notify");
    const Variant element = Variant::Bstr(Utf8ToUtf16(id));
    const Variant empty;
    commandHandler_(this, &name, &element, &empty, &empty, &empty);
  }
}

void CBSDialog::ShowPopupMenu() {
  // A menu provider, when there is one, is asked each time and takes precedence over the fixed
  // menu. Without a web view, no menu is shown.
  HMENU menu = menuProvider_ ? menuProvider_(this) : menu_;
  HWND hwnd = hwnd_.load();
  if (menu && view_ && hwnd) view_->TrackPopupMenu(menu, hwnd);
}

bool CBSDialog::OnFile(std::string_view path, std::string* bytes, std::string* contentType) {
  // This path always succeeds: without an icon, the answer is an empty body with the icon content
  // type.
  if (path == "/favicon.ico") {
    if (icon_) *bytes = GetIconFileImage(icon_);
    *contentType = "image/x-icon";
    return true;
  }
  PageFile file;
  // Other paths are looked up among the resource module's page files; a path that is not found
  // returns false to the server.
  if (!FindPageFile(resourceModule_, path, &file)) return false;
  bytes->assign(file.bytes);
  *contentType = std::move(file.contentType);
  return true;
}

// --- the browser window ---------------------------------------------------------------------

bool CBSDialog::OnBeforeNavigate(const std::string& url) { return !IsSamePageUrl(url, currentUrl_); }

void CBSDialog::OnNewWindow(const std::string& url) {
  // A link that would open a new window is handed to OpenInInternetExplorer; an empty URL is
  // ignored.
  if (!url.empty()) OpenInInternetExplorer(Utf8ToUtf16(url));
}

void CBSDialog::OnDocumentComplete(const std::string& url) {
  // currentUrl_ is empty only before the first load, which is the one time the window is centered.
  // The URL is stored normalized so that IsSamePageUrl can compare it as given.
  if (fitToPage_ == 1) SetSize(-1, -1);
  if (currentUrl_.empty() && view_) view_->CenterOnWorkArea();
  currentUrl_ = NormalizePageUrl(url);
}

void CBSDialog::OnContentResized() {
  // Only fitToPage_ 1 follows content changes; 0 is resizable by the user, and any other value
  // keeps its size.
  if (fitToPage_ == 1 && !fitting_) SetSize(-1, -1);
}

bool CBSDialog::OnKeyDown(UINT virtualKey, bool ctrl, bool alt, bool shift) {
  // A true return swallows the key; shift plays no part.
  return IsBlockedBrowserKey(virtualKey, ctrl, alt);
}

bool CBSDialog::OnContextMenu(bool overSelection) { return overSelection; }

void CBSDialog::OnCloseRequest() {
  // Sent, not posted, so WM_CLOSE has been handled and the window is gone when this returns.
  if (HWND hwnd = hwnd_.load()) SendMessageW(hwnd, WM_CLOSE, 0, 0);
}

}  // namespace Kavrel::UI
