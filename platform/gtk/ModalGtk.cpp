/*
 * Shows ModalRequests as GTK dialogs and keeps the HWND-to-GtkWindow table that picks each
 * dialog's parent. RunDialog builds the dialog from the request (icon, bold instruction, wrapped
 * text, buttons) and blocks in gtk_dialog_run; question requests get command-link buttons in the
 * content area, others ordinary action buttons. GtkModalService runs it directly on the GTK thread
 * recorded at install time and, from any other thread, hands it to the default main context and
 * waits on a condition variable. g_windows is read and written from any thread, always under
 * g_windowsLock.
 */
#include "platform/gtk/ModalGtk.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/gtk/MessageLoopGtk.h"
#include "platform/kernel/Text.h"
#include "platform/user/Modal.h"

namespace Kavrel::Platform::Gtk {
namespace {

std::mutex g_windowsLock;
std::vector<std::pair<HWND, GtkWindow*>> g_windows;  // registration order; first = main

// The window registered for owner, else the first registered one, else null, in which case the
// dialog has no transient parent.
GtkWindow* ParentFor(HWND owner) {
  std::lock_guard<std::mutex> g(g_windowsLock);
  for (auto& [hwnd, window] : g_windows)
    if (hwnd == owner) return window;
  return g_windows.empty() ? nullptr : g_windows.front().second;
}

const char* IconName(ModalIcon icon) {
  switch (icon) {
    case ModalIcon::Information:
      return "dialog-information";
    case ModalIcon::Warning:
      return "dialog-warning";
    case ModalIcon::Question:
      return "dialog-question";
    case ModalIcon::Shield:
      return "security-high";
    case ModalIcon::Error:
      return "dialog-error";
    default:
      // Kinds without an icon name get no image; the row then holds only the text column.
      return nullptr;
  }
}

std::string Utf8(const WString& s) { return Utf16ToUtf8(s); }

std::string StandardText(int id) {
  switch (id) {
    case IDOK:
      return "确定";
    case IDCANCEL:
      return "取消";
    case IDYES:
      return "是";
    case IDNO:
      return "否";
    case IDRETRY:
      return "重试";
    case IDABORT:
      return "中止";
    case IDIGNORE:
      return "忽略";
    default:
      return std::to_string(id);
  }
}

// A large flat button with an arrow and the text, left-aligned: a command link.
GtkWidget* CommandLink(GtkDialog* dialog, const std::string& text, int id) {
  GtkWidget* button = gtk_button_new();
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gchar* escaped = g_markup_escape_text(text.c_str(), -1);
  gchar* markup = g_strdup_printf("<span size='large' foreground='#1a5fb4'>\xE2\x9E\x9C  %s</span>", escaped);
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(label), markup);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  g_free(markup);
  g_free(escaped);
  gtk_container_add(GTK_CONTAINER(button), label);
  // The response id travels on the button itself, so one captureless callback serves every link;
  // the unary plus turns the lambda into a plain function pointer for G_CALLBACK.
  g_object_set_data(G_OBJECT(button), "kavrel-response", GINT_TO_POINTER(id));
  g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer d) {
                     gtk_dialog_response(GTK_DIALOG(d),
                                         GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "kavrel-response")));
                   }),
                   dialog);
  return button;
}

int RunDialog(const ModalRequest& r) {
  GtkWidget* dialog = gtk_dialog_new();
  GtkWindow* window = GTK_WINDOW(dialog);
  gtk_window_set_title(window, Utf8(r.title).c_str());
  gtk_window_set_modal(window, TRUE);
  gtk_window_set_resizable(window, FALSE);
  gtk_widget_set_size_request(dialog, 380, -1);  // task dialogs are never narrower
  gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
  if (GtkWindow* parent = ParentFor(r.owner)) gtk_window_set_transient_for(window, parent);

  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), 12);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  if (const char* icon = IconName(r.icon)) {
    GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
    gtk_widget_set_valign(image, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
  }
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  if (!r.instruction.empty()) {
    gchar* escaped = g_markup_escape_text(Utf8(r.instruction).c_str(), -1);
    gchar* markup = g_strdup_printf("<span size='large' weight='bold' foreground='#003399'>%s</span>", escaped);
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(label), markup);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_box_pack_start(GTK_BOX(column), label, FALSE, FALSE, 0);
    g_free(markup);
    g_free(escaped);
  }
  if (!r.text.empty()) {
    GtkWidget* label = gtk_label_new(Utf8(r.text).c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_box_pack_start(GTK_BOX(column), label, FALSE, FALSE, 0);
  }
  std::vector<ModalButton> buttons = r.buttons;
  // A request without buttons still gets one OK button, so the dialog can always be answered.
  if (buttons.empty()) buttons.push_back({IDOK, {}});
  // The request's default, else the first button; a question without one defaults to IDNO even
  // when no IDNO button exists, and then no link gets focus.
  int defaultId = r.defaultButton ? r.defaultButton : buttons.front().id;
  if (r.kind == ModalKind::Question) {
    if (!r.defaultButton) defaultId = IDNO;
    for (const auto& b : buttons) {
      GtkWidget* link = CommandLink(GTK_DIALOG(dialog), b.text.empty() ? StandardText(b.id) : Utf8(b.text), b.id);
      gtk_box_pack_start(GTK_BOX(column), link, FALSE, FALSE, 0);
      // Command links have no default response, so the default is marked by giving its link
      // keyboard focus.
      if (b.id == defaultId) gtk_widget_grab_focus(link);
    }
  } else {
    for (const auto& b : buttons)
      gtk_dialog_add_button(GTK_DIALOG(dialog), (b.text.empty() ? StandardText(b.id) : Utf8(b.text)).c_str(), b.id);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), defaultId);
  }
  gtk_box_pack_start(GTK_BOX(row), column, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(content), row, TRUE, TRUE, 0);
  gtk_widget_show_all(dialog);
  // gtk_dialog_run spins a nested main loop until a response arrives; when the message queue is
  // attached to GTK, its GSource keeps serving sent messages meanwhile.
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // GTK's own responses are negative, e.g. closing the window yields GTK_RESPONSE_DELETE_EVENT
  // (-4), and they map to IDCANCEL; a button id of 0 or below would read as IDCANCEL too.
  return response > 0 ? response : IDCANCEL;
}

class GtkModalService : public IModalService {
 public:
  explicit GtkModalService(GThread* gtkThread) : gtkThread_(gtkThread) {}

  int Show(const ModalRequest& request) override {
    if (g_thread_self() == gtkThread_) return RunDialog(request);
    // Another thread: the dialog runs on the GTK thread and this one waits.
    struct Call {
      const ModalRequest* request;
      int result = IDCANCEL;
      bool done = false;
      std::mutex m;
      std::condition_variable cv;
    } call;
    call.request = &request;
    // From a thread that does not own the default context, g_main_context_invoke queues the
    // callback for the GTK thread's loop.
    g_main_context_invoke(
        g_main_context_default(),
        [](gpointer p) -> gboolean {
          auto* c = static_cast<Call*>(p);
          const int result = RunDialog(*c->request);
          {
            std::lock_guard<std::mutex> g(c->m);
            c->result = result;
            c->done = true;
          }
          c->cv.notify_all();
          return G_SOURCE_REMOVE;
        },
        &call);
    std::unique_lock<std::mutex> l(call.m);
    // The predicate rechecks done, covering spurious wakeups and a notify that came before the
    // wait began.
    call.cv.wait(l, [&] { return call.done; });
    return call.result;
  }

 private:
  GThread* gtkThread_;
};

}  // namespace

bool InstallGtkModalService() {
  if (!InitializeGtk()) return false;
  // The calling thread is recorded as the GTK thread, so this must run on the thread that runs
  // GTK's loop.
  SetModalService(std::make_shared<GtkModalService>(g_thread_self()));
  return true;
}

void SetGtkWindowOfHwnd(HWND hwnd, GtkWindow* window) {
  std::lock_guard<std::mutex> g(g_windowsLock);
  // Re-registering an HWND moves it to the end: with A then B registered, registering A again
  // leaves B first, and B becomes the fallback parent.
  for (auto it = g_windows.begin(); it != g_windows.end(); ++it) {
    if (it->first == hwnd) {
      g_windows.erase(it);
      break;
    }
  }
  if (window) g_windows.emplace_back(hwnd, window);
}

}  // namespace Kavrel::Platform::Gtk
