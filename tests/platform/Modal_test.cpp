// The headless modal protocol: the `modal:` line and the answers TARNVIK_ANSWER gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/user/Modal.h"

using namespace Kavrel::Platform;

namespace {

// Sets (or, with null, removes) an environment variable for one scope.
class ScopedEnv {
 public:
  // Remembers any current value so the destructor can restore it. The name is kept only as a
  // pointer, so the string must outlive the object.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  // A variable that was absent before is removed again rather than set to an empty value.
  ~ScopedEnv() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

ModalRequest Question() {
  ModalRequest r;
  r.kind = ModalKind::Question;
  r.title = u"凯夫银行网银助手";
  r.instruction = u"发现更新";
  // The newline checks that the JSON escapes it as \n.
  r.text = u"应用程序有更新发布\n是否立即应用";
  r.buttons = {{IDYES, u"立即更新"}, {IDNO, u"稍后更新"}};
  return r;
}

ModalRequest Notice() {
  ModalRequest r;
  r.icon = ModalIcon::Error;
  r.title = u"T";
  r.instruction = u"错误";
  r.text = u"say \"hi\"\\\t\x01";
  return r;
}

}  // namespace

TEST(ModalLine, JsonCarriesEveryFieldEscaped) {
  EXPECT_EQ(ModalJson(Question()),
            "{\"kind\":\"question\",\"icon\":\"none\",\"title\":\"凯夫银行网银助手\",\"instruction\":\"发现更新\","
            "\"text\":\"应用程序有更新发布\\n是否立即应用\",\"buttons\":[{\"id\":\"yes\",\"text\":\"立即更新\"},"
            "{\"id\":\"no\",\"text\":\"稍后更新\"}]}");
  // No buttons named: the default OK button, with its standard text.
  EXPECT_EQ(ModalJson(Notice()),
            "{\"kind\":\"message\",\"icon\":\"error\",\"title\":\"T\",\"instruction\":\"错误\","
            "\"text\":\"say \\\"hi\\\"\\\\\\t\\u0001\",\"buttons\":[{\"id\":\"ok\",\"text\":\"确定\"}]}");
}

TEST(ModalLine, AnswersFollowTheVariableElseTheDefault) {
  ModalRequest confirm;
  confirm.kind = ModalKind::Confirm;
  // Empty texts still name the buttons, because an answer word is matched against the button ids.
  confirm.buttons = {{IDOK, u""}, {IDCANCEL, u""}};
  ModalRequest withDefault = Question();
  withDefault.defaultButton = IDYES;
  struct Case {
    const char* what;
    ModalRequest request;
    const char* answer;
    int expected;
  };
  // An answer word counts only if it names a button of the request. Otherwise defaultButton wins
  // if it is set. Without it, a question falls back to IDNO, a notice to IDOK and a confirm to its
  // first button.
  const Case cases[] = {
      {"question, no answer: no", Question(), "", IDNO},
      {"question, yes", Question(), "yes", IDYES},
      {"question, no", Question(), "no", IDNO},
      {"question, ok is not a button: default", Question(), "ok", IDNO},
      {"question with yes as default", withDefault, "", IDYES},
      {"question, unknown word: default", Question(), "maybe", IDNO},
      {"notice, nothing: ok", Notice(), "", IDOK},
      {"notice, cancel is not a button: ok", Notice(), "cancel", IDOK},
      {"confirm, cancel", confirm, "cancel", IDCANCEL},
      {"confirm, nothing: first button", confirm, "", IDOK},
  };
  // HeadlessAnswer takes the answer text as an argument, so these cases need no environment.
  for (const Case& c : cases) EXPECT_EQ(HeadlessAnswer(c.request, c.answer), c.expected) << c.what;
}

TEST(ModalLine, ServiceWritesOneLineAndReadsTheAnswerEachTime) {
  std::vector<std::string> lines;
  // The service hands each line to this callback together with the context pointer given next,
  // here the vector that collects the lines.
  HeadlessModalService service([](const std::string& line, void* ctx) {
    static_cast<std::vector<std::string>*>(ctx)->push_back(line);
  }, &lines);
  {
    // Each Show reads the variable anew. The same service gives IDYES here and the default IDNO
    // once the variable is removed.
    ScopedEnv answer("TARNVIK_ANSWER", "yes");
    EXPECT_EQ(service.Show(Question()), IDYES);
  }
  {
    ScopedEnv answer("TARNVIK_ANSWER", nullptr);
    EXPECT_EQ(service.Show(Question()), IDNO);
  }
  // One line per Show, each prefixed "modal: " and ending in a newline.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "modal: " + ModalJson(Question()) + "\n");
}

TEST(ModalLine, ProcessServiceWritesToStandardError) {
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  // Keeps the real standard error so it can be put back. dup2 then points descriptor 2 at the
  // pipe's write end.
  const int saved = dup(2);
  dup2(pipefd[1], 2);
  ScopedEnv answer("TARNVIK_ANSWER", "ok");
  // With no service installed, ShowModal falls back to the process service, which writes to
  // descriptor 2.
  SetModalService(nullptr);
  const int result = ShowModal(Notice());
  // Putting descriptor 2 back and closing pipefd[1] drop the last write ends of the pipe. The read
  // loop below then stops at end of file instead of blocking.
  dup2(saved, 2);
  close(saved);
  close(pipefd[1]);
  std::string got;
  char buf[512];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(got, "modal: " + ModalJson(Notice()) + "\n");
}

TEST(ModalLine, HeadlessWhenAskedOrWithoutDisplay) {
  struct Case {
    const char* headless;
    const char* display;
    const char* wayland;
    bool expected;
  };
  // TARNVIK_HEADLESS=1 wins even with a display, and =0 with a display is not headless. With it
  // unset, a missing or empty DISPLAY and WAYLAND_DISPLAY means headless, while WAYLAND_DISPLAY
  // alone is enough for a display.
  for (const Case& c : {Case{"1", ":0", nullptr, true}, Case{nullptr, nullptr, nullptr, true},
                        Case{nullptr, "", "", true}, Case{"0", ":0", nullptr, false},
                        Case{nullptr, nullptr, "wayland-0", false}}) {
    // The three ScopedEnv objects restore the variables at the end of each iteration, in reverse
    // order.
    ScopedEnv h("TARNVIK_HEADLESS", c.headless);
    ScopedEnv d("DISPLAY", c.display);
    ScopedEnv w("WAYLAND_DISPLAY", c.wayland);
    EXPECT_EQ(IsHeadless(), c.expected) << (c.headless ? c.headless : "-") << " " << (c.display ? c.display : "-")
                                        << " " << (c.wayland ? c.wayland : "-");
  }
}
