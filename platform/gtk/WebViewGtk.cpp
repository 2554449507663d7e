// The desktop page window: a GTK window holding a WebKitGTK view (see platform/gtk/WebView.h).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gtk/MessageLoopGtk.h"
#include "platform/gtk/ModalGtk.h"
#include "platform/gtk/WebView.h"
#include "platform/kernel/Text.h"
#include "platform/user/Menu.h"

namespace Kavrel::Platform {
namespace {

// Null selects CreateGtkWebView; set only through SetWebViewFactory.
WebViewFactory g_factory = nullptr;

// The top-level window of each web view by its HWND, so that a view owned by another
// can be centred on its owner's monitor.
std::mutex g_viewWindowsLock;
std::vector<std::pair<HWND, GtkWidget*>> g_viewWindows;

// At most one entry per HWND: the old entry is erased before the new one is appended, and nullptr
// only erases.
void SetViewWindow(HWND hwnd, GtkWidget* window) {
  std::lock_guard lock(g_viewWindowsLock);
  std::erase_if(g_viewWindows, [&](const auto& entry) { return entry.first == hwnd; });
  if (window) g_viewWindows.emplace_back(hwnd, window);
}

// Null when hwnd has no web view window; CenterOnWorkArea then places by the view's own window.
GtkWidget* ViewWindowOf(HWND hwnd) {
  std::lock_guard lock(g_viewWindowsLock);
  for (const auto& [owner, window] : g_viewWindows)
    if (owner == hwnd) return window;
  return nullptr;
}

// How long MeasureContent waits for the page (it is blocked while it runs a synchronous
// request; the window thread serves that request meanwhile).
constexpr guint kMeasureTimeoutMs = 3000;

// The size of the page's content: the extent of the body's children, which, unlike the
// document's scroll size, does not grow with the window.
constexpr char kMeasureScript[] =
    "(function(){var b=document.body;if(!b)return '';var w=0,h=0;"
    "for(var e=b.firstElementChild;e;e=e.nextElementSibling){var r=e.getBoundingClientRect();"
    "w=Math.max(w,r.right+window.scrollX);h=Math.max(h,r.bottom+window.scrollY);}"
    "return Math.ceil(w)+','+Math.ceil(h);})()";

// Tells the host when the body changes its size (the page grew, or the window did).
constexpr char kResizeObserverScript[] =
    "(function(){if(!window.ResizeObserver||!document.body)return;"
    "new ResizeObserver(function(){window.webkit.messageHandlers.kavrelResize.postMessage(0);})"
    ".observe(document.body);})();";

// Maps a GDK keyval to a Windows virtual-key code, or 0 for keys the host does not look at.
// Function keys keep their offset: GDK_KEY_F5 gives VK_F1 + 4 = 0x74, VK_F5. Keypad arrows and
// keypad Enter fold onto the main keys.
UINT VirtualKeyOf(guint keyval) {
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) return VK_F1 + (keyval - GDK_KEY_F1);
  switch (keyval) {
    case GDK_KEY_Escape:
      return VK_ESCAPE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      return VK_RETURN;
    case GDK_KEY_BackSpace:
      return VK_BACK;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      return VK_LEFT;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      return VK_RIGHT;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      return VK_UP;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      return VK_DOWN;
    default:
      break;
  }
  // Letters and digits use their ASCII codes, which equal the virtual-key codes; lower case is
  // raised first, so 'a' and 'A' both give 0x41.
  const guint upper = gdk_keyval_to_upper(keyval);
  if ((upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9')) return upper;
  return 0;
}

// "&File" in a Windows menu text is GTK's "_File"; a literal "_" doubles.
std::string MnemonicLabel(const WString& text) {
  // Example: "Save && &Exit_now" becomes "Save & _Exit__now". A '&' as the last character has
  // nothing after it and is copied as it is.
  std::string out;
  const std::string utf8 = Utf16ToUtf8(text);
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '&' && i + 1 < utf8.size()) {
      if (utf8[i + 1] == '&') {
        out.push_back('&');
        ++i;
      } else {
        out.push_back('_');
      }
    } else if (utf8[i] == '_') {
      out += "__";
    } else {
      out.push_back(utf8[i]);
    }
  }
  return out;
}

// One object is both the host's IWebView and the HWND's presenter: SetWindowPresenter routes
// ShowWindow and SetWindowTextW on hwnd_ to OnShowWindow and OnSetText.
class GtkWebView final : public IWebView, public IWindowPresenter {
 public:
  GtkWebView(HWND hwnd, const WebViewOptions& options, IWebViewEvents* events);
  ~GtkWebView() override;

  void Navigate(const std::string& url) override { webkit_web_view_load_uri(view_, url.c_str()); }
  HRESULT MeasureContent(int* width, int* height) override;
  void SetClientSize(int width, int height) override;
  void CenterOnWorkArea() override;
  void BeginMoveDrag() override;
  bool TrackPopupMenu(HMENU menu, HWND notify) override;

  void OnShowWindow(int cmdShow) override;
  void OnSetText(WStringView text) override;

 private:
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  // Returning null creates no new view; new-window requests reach the host through OnDecidePolicy
  // instead.
  static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                                gpointer self);
  static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void OnResizeMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
  void ApplyShow(int cmdShow);
  GtkWidget* BuildMenu(HMENU menu, HWND notify);

  HWND hwnd_;
  HWND owner_;
  // Not owned; the caller keeps it alive for the window's lifetime.
  IWebViewEvents* events_;
  bool resizable_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Our reference from webkit_user_content_manager_new, released in the destructor.
  WebKitUserContentManager* content_ = nullptr;
  // The last popup menu, kept until the next TrackPopupMenu or destruction replaces it.
  GtkWidget* popup_ = nullptr;
  // The last size given to SetClientSize; 0 until then, and CenterOnWorkArea then uses the
  // window's current size.
  int clientWidth_ = 0;
  int clientHeight_ = 0;
  bool loaded_ = false;   // the first document has loaded (it is fitted and centred)
  // -1 when no show is pending; otherwise the SW_ code that OnLoadChanged applies.
  int pendingShow_ = -1;  // a ShowWindow that waits for the first document
};

// Order matters: the content manager and its script handler exist before the view, which is
// created with them; signals are connected before any navigation; the window is realized but not
// shown, so CenterOnWorkArea can find its monitor; registration comes last, and a visible HWND
// then replays its show, which waits for the first load.
GtkWebView::GtkWebView(HWND hwnd, const WebViewOptions& options, IWebViewEvents* events)
    : hwnd_(hwnd), owner_(options.owner), events_(events), resizable_(options.resizable) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window_), options.caption);
  gtk_window_set_resizable(GTK_WINDOW(window_), options.resizable);
  WCHAR title[512] = {};
  // The window starts with the HWND's current text, at most 511 characters.
  GetWindowTextW(hwnd, title, 512);
  gtk_window_set_title(GTK_WINDOW(window_), Utf16ToUtf8(title).c_str());
  if (!options.iconImage.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // Write and close must both succeed for the icon to be used; otherwise the loader is closed
    // before unref and the window keeps its default icon.
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(options.iconImage.data()),
                                options.iconImage.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader))
        gtk_window_set_icon(GTK_WINDOW(window_), icon);
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }

  content_ = webkit_user_content_manager_new();
  // The name must match window.webkit.messageHandlers.kavrelResize in kResizeObserverScript.
  webkit_user_content_manager_register_script_message_handler(content_, "kavrelResize");
  g_signal_connect(content_, "script-message-received::kavrelResize", G_CALLBACK(OnResizeMessage), this);
  // Injected into the top frame at document end, when document.body exists; the script itself does
  // nothing when ResizeObserver or the body is missing.
  WebKitUserScript* observer =
      webkit_user_script_new(kResizeObserverScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, observer);
  webkit_user_script_unref(observer);

  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content_));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // Pages cannot open windows by script, and the developer inspector is off.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Files dropped on the page are not opened.
  gtk_drag_dest_unset(GTK_WIDGET(view_));

  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(OnCreate), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(OnContextMenu), this);
  // Keys are caught on the view before the page gets them; OnKeyPress returning TRUE swallows
  // them.
  g_signal_connect(view_, "key-press-event", G_CALLBACK(OnKeyPress), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDeleteEvent), this);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // A zero or negative size leaves the toolkit's default size.
  if (options.width > 0 && options.height > 0) SetClientSize(options.width, options.height);
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_realize(window_);

  // The destructor undoes these three registrations first, in the same order.
  SetWindowPresenter(hwnd_, this);
  Gtk::SetGtkWindowOfHwnd(hwnd_, GTK_WINDOW(window_));
  SetViewWindow(hwnd_, window_);
  if (IsWindowVisible(hwnd_)) OnShowWindow(SW_SHOW);
}

// Unregistering first keeps ShowWindow, dialog parent lookup and centring away from a dying
// window; disconnecting every handler whose data is this keeps signals raised during destruction
// from calling into the freed object. Destroying window_ also destroys the view it contains.
GtkWebView::~GtkWebView() {
  SetWindowPresenter(hwnd_, nullptr);
  Gtk::SetGtkWindowOfHwnd(hwnd_, nullptr);
  SetViewWindow(hwnd_, nullptr);
  g_signal_handlers_disconnect_by_data(content_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  if (popup_) gtk_widget_destroy(popup_);
  gtk_widget_destroy(window_);
  g_object_unref(content_);
}

// Runs kMeasureScript and pumps messages until it answers or 3000 ms pass. State is shared through
// heap shared_ptr handles: one for the script callback, which deletes it, and owner for this frame
// and the timer, so a callback arriving after a timeout still writes into a live State.
HRESULT GtkWebView::MeasureContent(int* width, int* height) {
  struct State {
    bool done = false;
    bool timedOut = false;
    std::string text;
  };
  auto* state = new State();  // the script's callback may come after we gave up
  auto* owner = new std::shared_ptr<State>(state);
  webkit_web_view_evaluate_javascript(
      view_, kMeasureScript, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* shared = static_cast<std::shared_ptr<State>*>(data);
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value) {
          if (jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            (*shared)->text = text;
            g_free(text);
          }
          g_object_unref(value);
        }
        (*shared)->done = true;
        delete shared;
      },
      new std::shared_ptr<State>(*owner));
  const guint timer = g_timeout_add(
      kMeasureTimeoutMs,
      [](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<State>*>(data))->timedOut = true;
        return G_SOURCE_REMOVE;
      },
      owner);
  // The thread's own messages are served as well: the page may be inside a synchronous
  // call that the window thread answers through a posted message. A quit is kept for
  // the loop that runs the thread.
  bool quit = false;
  WPARAM quitCode = 0;
  while (!state->done && !state->timedOut) {
    MSG msg;
    // Once a WM_QUIT is seen, no more thread messages are taken, so nothing queued behind it is
    // dispatched here; the quit is posted again after the wait.
    if (!quit && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = true;
        quitCode = msg.wParam;
      } else {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      continue;
    }
    // With no thread message waiting, one blocking iteration of the default context runs the
    // script callback, the timer and GTK events.
    g_main_context_iteration(nullptr, TRUE);
  }
  if (quit) PostQuitMessage(static_cast<int>(quitCode));
  // A timer that has not fired is removed, so it never touches owner after the delete below; one
  // that fired has already removed itself.
  if (!state->timedOut) g_source_remove(timer);
  const std::string text = state->text;
  const bool done = state->done;
  delete owner;
  if (!done) return E_FAIL;
  int w = 0;
  int h = 0;
  // Expects "width,height", e.g. "412,287" gives 412 x 287. The script returns an empty string
  // without a body, and an empty body measures 0,0; both give E_FAIL.
  if (std::sscanf(text.c_str(), "%d,%d", &w, &h) != 2 || w <= 0 || h <= 0) return E_FAIL;
  *width = w;
  *height = h;
  return S_OK;
}

// Remembers the size for CenterOnWorkArea; a resizable window is simply resized.
void GtkWebView::SetClientSize(int width, int height) {
  clientWidth_ = width;
  clientHeight_ = height;
  if (resizable_) {
    gtk_window_resize(GTK_WINDOW(window_), width, height);
  } else {
    // A fixed frame follows its content's request.
    gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
    // The view's size request sets the minimum, and asking for 1 x 1 shrinks the window down to
    // that request, so a fixed window grows or shrinks to fit the given size.
    gtk_window_resize(GTK_WINDOW(window_), 1, 1);
  }
}

void GtkWebView::CenterOnWorkArea() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = nullptr;
  // The owner's monitor when the owner is on screen, else our own.
  GtkWidget* placeBy = window_;
  // The owner counts only while shown and not minimized, and only if it has a web view window of
  // its own.
  if (owner_ && IsWindowVisible(owner_) && !IsIconic(owner_)) {
    if (GtkWidget* ownerWindow = ViewWindowOf(owner_)) placeBy = ownerWindow;
  }
  if (GdkWindow* gdkWindow = gtk_widget_get_window(placeBy))
    monitor = gdk_display_get_monitor_at_window(display, gdkWindow);
  // Fallbacks: the monitor under the window, then the primary monitor, then the first monitor,
  // else no move.
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = clientWidth_;
  int height = clientHeight_;
  if (width <= 0 || height <= 0) gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  // Example: a work area at (0, 32) sized 1920 x 1048 with a 400 x 300 client gives (760, 406);
  // content larger than the area is clamped to the area's top-left corner.
  gtk_window_move(GTK_WINDOW(window_), area.x + std::max(0, (area.width - width) / 2),
                  area.y + std::max(0, (area.height - height) / 2));
}

void GtkWebView::BeginMoveDrag() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  gint x = 0;
  gint y = 0;
  // The drag starts as if button 1 were pressed at the pointer's current root position; without a
  // pointer device nothing happens.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
}

// Rebuilds a Windows menu as a GTK menu, recursing into submenus. Leaf items carry their command
// id and notify HWND as object data and post WM_COMMAND with wParam = id and lParam 0, so the
// command is handled by the thread's queue, not inside GTK's activate callback.
GtkWidget* GtkWebView::BuildMenu(HMENU menu, HWND notify) {
  GtkWidget* shell = gtk_menu_new();
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    if (state & MF_SEPARATOR) {
      gtk_menu_shell_append(GTK_MENU_SHELL(shell), gtk_separator_menu_item_new());
      continue;
    }
    // The first call asks for the length; the buffer has one extra character for the terminator,
    // which resize then drops. A negative length gives an empty label.
    const int length = GetMenuStringW(menu, static_cast<UINT>(i), nullptr, 0, MF_BYPOSITION);
    WString text(static_cast<size_t>(std::max(length, 0)) + 1, u'\0');
    GetMenuStringW(menu, static_cast<UINT>(i), text.data(), static_cast<int>(text.size()), MF_BYPOSITION);
    text.resize(static_cast<size_t>(std::max(length, 0)));
    const std::string label = MnemonicLabel(text);
    // Only checked items become check menu items, so an unchecked checkable entry shows no box.
    GtkWidget* item = (state & MF_CHECKED) ? gtk_check_menu_item_new_with_mnemonic(label.c_str())
                                           : gtk_menu_item_new_with_mnemonic(label.c_str());
    if (state & MF_CHECKED) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
    if (state & (MF_GRAYED | MF_DISABLED)) gtk_widget_set_sensitive(item, FALSE);
    if (HMENU sub = GetSubMenu(menu, i)) {
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), BuildMenu(sub, notify));
    } else {
      const UINT id = GetMenuItemID(menu, i);
      g_object_set_data(G_OBJECT(item), "kavrel-command", GUINT_TO_POINTER(id));
      g_object_set_data(G_OBJECT(item), "kavrel-notify", notify);
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer) {
                         auto id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "kavrel-command"));
                         auto target = static_cast<HWND>(g_object_get_data(G_OBJECT(item), "kavrel-notify"));
                         PostMessageW(target, WM_COMMAND, id, 0);
                       }),
                       nullptr);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
  }
  return shell;
}

// An empty menu returns false. Otherwise this returns as soon as the menu is up; the choice
// arrives later as a posted WM_COMMAND.
bool GtkWebView::TrackPopupMenu(HMENU menu, HWND notify) {
  if (GetMenuItemCount(menu) <= 0) return false;
  if (popup_) gtk_widget_destroy(popup_);
  popup_ = BuildMenu(menu, notify);
  gtk_menu_attach_to_widget(GTK_MENU(popup_), window_, nullptr);
  gtk_widget_show_all(popup_);
  gtk_menu_popup_at_pointer(GTK_MENU(popup_), nullptr);
  return true;
}

// Hiding applies at once, even before the first load; a later show before the load replaces the
// pending one.
void GtkWebView::OnShowWindow(int cmdShow) {
  // The window appears once its first document is fitted and centred.
  if (!loaded_ && cmdShow != SW_HIDE) {
    pendingShow_ = cmdShow;
    return;
  }
  ApplyShow(cmdShow);
}

void GtkWebView::ApplyShow(int cmdShow) {
  GtkWindow* window = GTK_WINDOW(window_);
  switch (cmdShow) {
    case SW_HIDE:
      gtk_widget_hide(window_);
      break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      gtk_widget_show(window_);
      gtk_window_iconify(window);
      break;
    case SW_SHOWMAXIMIZED:
      gtk_widget_show(window_);
      gtk_window_maximize(window);
      break;
    // Leaves both minimized and maximized states before presenting.
    case SW_RESTORE:
      gtk_window_deiconify(window);
      gtk_window_unmaximize(window);
      gtk_window_present(window);
      break;
    default:
      gtk_window_present(window);
      break;
  }
}

void GtkWebView::OnSetText(WStringView text) {
  gtk_window_set_title(GTK_WINDOW(window_), Utf16ToUtf8(text).c_str());
}

gboolean GtkWebView::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  // Only navigation and new-window decisions are examined; responses and other types get WebKit's
  // default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string url = uri ? uri : "";
  // The new window is never opened; the host is only told of it.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    self->events_->OnNewWindow(url);
    return TRUE;
  }
  if (!self->events_->OnBeforeNavigate(url)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // FALSE lets WebKit apply its default, which goes ahead with a navigation the host accepted.
  return FALSE;
}

gboolean GtkWebView::OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                                   gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  const bool selection = hit && webkit_hit_test_result_context_is_selection(hit);
  // The host's answer is inverted: TRUE from this handler means the menu was handled, which here
  // keeps it from opening.
  return self->events_->OnContextMenu(selection) ? FALSE : TRUE;
}

gboolean GtkWebView::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  const UINT vk = VirtualKeyOf(event->keyval);
  // Unmapped keys go to the page untouched; GDK_MOD1_MASK is read as Alt.
  if (vk == 0) return FALSE;
  return self->events_->OnKeyDown(vk, (event->state & GDK_CONTROL_MASK) != 0,
                                  (event->state & GDK_MOD1_MASK) != 0, (event->state & GDK_SHIFT_MASK) != 0)
             ? TRUE
             : FALSE;
}

void GtkWebView::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* self = static_cast<GtkWebView*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  // OnDocumentComplete runs for every load and before the pending show, so anything the host does
  // there, such as fitting and centring the first page, happens while the window is still hidden.
  self->events_->OnDocumentComplete(uri ? uri : "");
  if (!self->loaded_) {
    self->loaded_ = true;
    if (self->pendingShow_ >= 0) self->ApplyShow(self->pendingShow_);
    self->pendingShow_ = -1;
  }
}

void GtkWebView::OnResizeMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  // Resize messages before the first load are dropped; sizing starts from OnDocumentComplete.
  if (self->loaded_) self->events_->OnContentResized();
}

gboolean GtkWebView::OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  // The host destroys the window (and this object) in answer; nothing here touches it
  // afterwards.
  static_cast<GtkWebView*>(data)->events_->OnCloseRequest();
  // TRUE stops GTK's default destroy; the window stays until the host destroys this object.
  return TRUE;
}

std::unique_ptr<IWebView> CreateGtkWebView(HWND hwnd, const WebViewOptions& options, IWebViewEvents* events) {
  // Null when GTK cannot start. Each creation attaches the queue, which is idempotent, and
  // installs the modal service anew, making this thread the GTK thread for dialogs.
  if (!Gtk::InitializeGtk()) return nullptr;
  Gtk::AttachMessageQueueToGtk();
  Gtk::InstallGtkModalService();
  return std::make_unique<GtkWebView>(hwnd, options, events);
}

}  // namespace

std::unique_ptr<IWebView> CreateWebView(HWND hwnd, const WebViewOptions& options, IWebViewEvents* events) {
  // The factory is read on each call, so SetWebViewFactory affects only windows created
  // afterwards.
  return (g_factory ? g_factory : &CreateGtkWebView)(hwnd, options, events);
}

void SetWebViewFactory(WebViewFactory factory) { g_factory = factory; }

}  // namespace Kavrel::Platform
