// The embedded browser window that shows the page of an HTML dialog on the desktop: a
// top-level window holding one web view, bound to an HWND of platform/user/Window.h
// (ShowWindow and SetWindowTextW on that HWND act on it). What the page may do is
// decided by the host through IWebViewEvents; the window only reports and obeys.
// The desktop implementation is GTK 3 with WebKitGTK (platform/gtk/WebViewGtk.cpp).
#pragma once

#include <memory>
#include <string>

#include "platform/resources/Resources.h"
#include "platform/user/Window.h"

namespace Kavrel::Platform {

// Called on the window's thread.
class IWebViewEvents {
 public:
  virtual ~IWebViewEvents() = default;
  // Before the view navigates to `url` (UTF-8); false cancels the navigation.
  virtual bool OnBeforeNavigate(const std::string& url) = 0;
  // The page asked for a new window; it is never opened. `url` may be empty.
  virtual void OnNewWindow(const std::string& url) = 0;
  // A document finished loading.
  virtual void OnDocumentComplete(const std::string& url) = 0;
  // The page's body changed its size.
  virtual void OnContentResized() = 0;
  // A key went down: Windows virtual-key code and modifiers; true keeps it from the page.
  virtual bool OnKeyDown(UINT virtualKey, bool ctrl, bool alt, bool shift) = 0;
  // The context menu is about to open; true lets it open.
  virtual bool OnContextMenu(bool overSelection) = 0;
  // The user closes the window (window manager's close, Alt+F4).
  virtual void OnCloseRequest() = 0;
};

struct WebViewOptions {
  bool caption = false;    // decorated with the window manager's caption
  bool resizable = false;  // a sizing frame; otherwise the size is fixed by the program
  int width = 0;
  int height = 0;
  std::string iconImage;  // .ico file bytes, or empty
  HWND owner = nullptr;
};

class IWebView {
 public:
  virtual ~IWebView() = default;
  virtual void Navigate(const std::string& url) = 0;
  // Size of the page's content in pixels. Runs the window thread's messages while it
  // waits; E_FAIL when the page does not answer within a few seconds.
  virtual HRESULT MeasureContent(int* width, int* height) = 0;
  // Size of the page area (the caption, if any, comes on top).
  virtual void SetClientSize(int width, int height) = 0;
  // Centres the window on the work area of its monitor (the owner's, when given).
  virtual void CenterOnWorkArea() = 0;
  // Starts moving the window with the mouse, as a drag on a caption does.
  virtual void BeginMoveDrag() = 0;
  // Shows a popup menu at the pointer; the chosen command goes to `notify` as
  // WM_COMMAND. False when it cannot be shown.
  virtual bool TrackPopupMenu(HMENU menu, HWND notify) = 0;
};

// Creates the window for `hwnd` on the calling thread; null when there is no display or
// the toolkit cannot start. `events` must outlive the window.
std::unique_ptr<IWebView> CreateWebView(HWND hwnd, const WebViewOptions& options, IWebViewEvents* events);

using WebViewFactory = std::unique_ptr<IWebView> (*)(HWND hwnd, const WebViewOptions& options,
                                                     IWebViewEvents* events);
// Tests substitute the factory (nullptr: back to the desktop one).
void SetWebViewFactory(WebViewFactory factory);

// Windows virtual-key codes the page host looks at.
constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_LEFT = 0x25;
constexpr UINT VK_UP = 0x26;
constexpr UINT VK_RIGHT = 0x27;
constexpr UINT VK_DOWN = 0x28;
constexpr UINT VK_F1 = 0x70;
constexpr UINT VK_F5 = 0x74;

}  // namespace Kavrel::Platform
