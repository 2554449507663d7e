#include "platform/gtk/MessageLoopGtk.h"

#include <gtk/gtk.h>

#include <atomic>
#include <memory>

#include "platform/user/Messages.h"

namespace Kavrel::Platform::Gtk {
namespace {

// Waits by running GLib's default context, so GTK and WebKit stay alive while the
// thread waits for its messages; woken through g_main_context_wakeup.
class GtkWaiter : public IMessageWaiter {
 public:
  explicit GtkWaiter(GMainContext* context) : context_(context) {}

  void Wait(DWORD milliseconds) override {
    if (woken_.exchange(false)) {
      g_main_context_iteration(context_, FALSE);
      return;
    }
    GSource* timeout = nullptr;
    if (milliseconds != INFINITE) {
      timeout = g_timeout_source_new(milliseconds);
      g_source_set_callback(timeout, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(timeout, context_);
    }
    g_main_context_iteration(context_, TRUE);
    if (timeout) {
      g_source_destroy(timeout);
      g_source_unref(timeout);
    }
    // The caller looks at its queue after every Wait, so earlier wakes are served.
    woken_.store(false);
  }

  void Wake() override {
    woken_.store(true);
    g_main_context_wakeup(context_);
  }

 private:
  GMainContext* context_;
  std::atomic<bool> woken_{false};
};

// Serves the queue while GTK runs loops of its own (a dialog): sent messages always,
// posted window messages and timers only while nobody on the thread retrieves them.
gboolean Prepare(GSource*, gint* timeout) {
  *timeout = -1;
  if (HasSentMessages()) return TRUE;
  if (MessageRetrievalDepth() > 0) return FALSE;
  MSG msg;
  DWORD wait = INFINITE;
  if (NextDispatchableMessage(&msg, false, &wait)) return TRUE;
  if (wait != INFINITE) *timeout = static_cast<gint>(wait);
  return FALSE;
}

gboolean Check(GSource* source) {
  gint timeout;
  return Prepare(source, &timeout);
}

gboolean Dispatch(GSource*, GSourceFunc, gpointer) {
  RunSentMessages();
  // A bounded batch, so GTK's own events are never starved.
  for (int i = 0; i < 64 && MessageRetrievalDepth() == 0; ++i) {
    MSG msg;
    DWORD wait;
    if (!NextDispatchableMessage(&msg, true, &wait)) break;
    DispatchMessageW(&msg);
  }
  return G_SOURCE_CONTINUE;
}

GSourceFuncs g_funcs = {Prepare, Check, Dispatch, nullptr, nullptr, nullptr};

thread_local GSource* t_source = nullptr;

}  // namespace

bool InitializeGtk() {
  static bool ok = gtk_init_check(nullptr, nullptr);
  return ok;
}

void AttachMessageQueueToGtk() {
  if (t_source) return;
  GMainContext* context = g_main_context_default();
  SetThreadMessageWaiter(std::make_shared<GtkWaiter>(context));
  t_source = g_source_new(&g_funcs, sizeof(GSource));
  g_source_set_priority(t_source, G_PRIORITY_DEFAULT);
  g_source_attach(t_source, context);
}

void DetachMessageQueueFromGtk() {
  if (!t_source) return;
  g_source_destroy(t_source);
  g_source_unref(t_source);
  t_source = nullptr;
  SetThreadMessageWaiter(nullptr);
}

}  // namespace Kavrel::Platform::Gtk
