// The desktop modal dialog (needs a display; skipped headless): it shows the texts,
// offers yes/no as command links, and answers callers on the GTK thread and on workers.
#include "platform/gtk/ModalGtk.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "platform/gtk/MessageLoopGtk.h"
#include "platform/kernel/Text.h"
#include "platform/user/Modal.h"

using namespace Kavrel::Platform;

namespace {

// Returns the last visible dialog among the top-level windows, or null while none is shown yet.
// Only the list is freed here; the windows themselves stay with GTK.
GtkWidget* FindDialog() {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
  g_list_free(all);
  return found;
}

// Collects the texts of all labels and finds the command link with a response id.
void Walk(GtkWidget* w, std::string* texts, GtkWidget** link, int wanted) {
  // The "|" after each label keeps neighbouring texts apart, so a search cannot match across two
  // labels.
  if (GTK_IS_LABEL(w)) *texts += std::string(gtk_label_get_text(GTK_LABEL(w))) + "|";
  // A button counts as the link only when its "kavrel-response" data equals the wanted response
  // id.
  if (GTK_IS_BUTTON(w) && GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), "kavrel-response")) == wanted) *link = w;
  if (GTK_IS_CONTAINER(w)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* l = children; l; l = l->next) Walk(GTK_WIDGET(l->data), texts, link, wanted);
    g_list_free(children);
  }
}

// Shared between a test and the timer callback. The test sets what to answer, and the callback
// fills in the title and texts it saw in the dialog.
struct Answerer {
  int click;  // the command link to click, or a response to give the dialog
  // True clicks the matching command link. When this is false, or no such link is found, click
  // goes straight to the dialog as a response.
  bool viaLink;
  std::string texts;
  std::string title;
};

// Runs as a GTK timeout every 50 ms. It keeps polling until the dialog is visible, then answers
// once and removes itself.
gboolean AnswerWhenShown(gpointer p) {
  auto* a = static_cast<Answerer*>(p);
  GtkWidget* dialog = FindDialog();
  if (!dialog) return G_SOURCE_CONTINUE;
  a->title = gtk_window_get_title(GTK_WINDOW(dialog));
  GtkWidget* link = nullptr;
  Walk(dialog, &a->texts, &link, a->click);
  if (a->viaLink && link) gtk_button_clicked(GTK_BUTTON(link));
  else gtk_dialog_response(GTK_DIALOG(dialog), a->click);
  return G_SOURCE_REMOVE;
}

class ModalGtkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping from SetUp keeps the test body from running without a display.
    if (IsHeadless() || !Gtk::InitializeGtk()) GTEST_SKIP() << "no display";
    ASSERT_TRUE(Gtk::InstallGtkModalService());
    Gtk::AttachMessageQueueToGtk();
  }
  void TearDown() override {
    // Removing the service and detaching the queue keep later tests from reaching this GTK setup.
    SetModalService(nullptr);
    Gtk::DetachMessageQueueFromGtk();
  }
};

ModalRequest Question() {
  ModalRequest r;
  r.kind = ModalKind::Question;
  r.title = u"凯夫银行网银助手";
  r.instruction = u"发现更新";
  r.text = u"应用程序有更新发布";
  r.buttons = {{IDYES, u"立即更新"}, {IDNO, u"稍后更新"}};
  return r;
}

}  // namespace

TEST_F(ModalGtkTest, QuestionOnTheGtkThreadAnswersTheClickedLink) {
  Answerer a{IDYES, true, {}, {}};
  // The timer fires while ShowModal waits for the dialog on this same thread.
  g_timeout_add(50, AnswerWhenShown, &a);
  EXPECT_EQ(ShowModal(Question()), IDYES);
  EXPECT_EQ(a.title, "凯夫银行网银助手");
  for (const char* t : {"发现更新", "应用程序有更新发布", "立即更新", "稍后更新"})
    EXPECT_NE(a.texts.find(t), std::string::npos) << t << " in " << a.texts;
}

TEST_F(ModalGtkTest, AWorkersMessageRunsOnTheGtkThreadAndClosingCountsAsCancel) {
  // GTK_RESPONSE_DELETE_EVENT, sent as a response, stands for closing the window, and the service
  // must report it as IDCANCEL.
  Answerer a{GTK_RESPONSE_DELETE_EVENT, false, {}, {}};
  g_timeout_add(50, AnswerWhenShown, &a);
  ModalRequest notice;
  notice.icon = ModalIcon::Error;
  notice.title = u"T";
  notice.instruction = u"错误";
  notice.text = u"获取配置失败，请检查您的网络。";
  const DWORD me = GetCurrentThreadId();
  // ShowModal runs on a worker. When it returns, WM_QUIT ends this thread's message loop below.
  auto worker = std::async(std::launch::async, [&] {
    const int r = ShowModal(notice);
    PostThreadMessageW(me, WM_QUIT, 0, 0);
    return r;
  });
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  EXPECT_EQ(worker.get(), IDCANCEL);
  EXPECT_NE(a.texts.find("获取配置失败"), std::string::npos);
}
