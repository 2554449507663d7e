// How kavrel-check answers a repair's questions without a window: asked on the terminal,
// consented to by --yes, or declined and counted when nobody can be asked.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "TerminalQuestions.h"

namespace Kavrel::CheckTool {
namespace {

using namespace Kavrel::Platform;

// A yes/no question whose default is no; tests look for its instruction text in the output to tell
// whether it was shown.
ModalRequest RootQuestion() {
  ModalRequest request;
  request.kind = ModalKind::Question;
  request.title = u"安全警告";
  request.instruction = u"NCC ROOT CA";
  request.buttons = {{IDYES, u"是"}, {IDNO, u"否"}};
  request.defaultButton = IDNO;
  return request;
}

// typed is the terminal's input, unasked is how many questions were answered no without being
// shown, and shown says whether the question reached the output.
TEST(TerminalQuestions, AnswersAsTheModeAndTheTerminalSay) {
  const struct {
    const char* what;
    QuestionMode mode;
    const char* typed;
    int answer;
    std::size_t unasked;
    bool shown;
  } cases[] = {
      {"yes typed", QuestionMode::kAsk, "y\n", IDYES, 0, true},
      {"YES typed", QuestionMode::kAsk, "YES\n", IDYES, 0, true},
      {"anything else is no", QuestionMode::kAsk, "sure\n", IDNO, 0, true},
      {"an empty line is no", QuestionMode::kAsk, "\n", IDNO, 0, true},
      {"the input ends", QuestionMode::kAsk, "", IDNO, 0, true},
      {"--yes", QuestionMode::kYes, "n\n", IDYES, 0, false},
      {"nobody to ask", QuestionMode::kDecline, "y\n", IDNO, 1, false},
  };
  // Each case gets fresh streams, so neither input nor the unasked count carries over between
  // cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::istringstream in(c.typed);
    std::ostringstream out;
    TerminalQuestions questions(c.mode, in, out);
    // "sure\n" gives IDNO because only a yes counts; in kYes mode the typed "n" is never read, and
    // IDYES comes back without printing.
    EXPECT_EQ(questions.Show(RootQuestion()), c.answer);
    EXPECT_EQ(questions.Unasked(), c.unasked);
    EXPECT_EQ(out.str().find("NCC ROOT CA") != std::string::npos, c.shown) << out.str();
  }
}

// A request left at its defaults is answered IDOK, prints nothing and is not counted as unasked,
// even in kDecline mode.
TEST(TerminalQuestions, ANoticeIsNotAQuestion) {
  std::istringstream in("n\n");
  std::ostringstream out;
  TerminalQuestions questions(QuestionMode::kDecline, in, out);
  ModalRequest notice;
  EXPECT_EQ(questions.Show(notice), IDOK);
  EXPECT_EQ(questions.Unasked(), 0u);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace Kavrel::CheckTool
