/*
 * Answers the repairs' modal requests without a window. Only requests offering both Yes and No are
 * treated as questions and answered by the mode fixed at construction; anything else goes to
 * HeadlessAnswer.
 */
#include "TerminalQuestions.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/kernel/Text.h"

namespace Kavrel::CheckTool {
namespace {

using namespace Kavrel::Platform;

bool Offers(const ModalRequest& request, int id) {
  return std::any_of(request.buttons.begin(), request.buttons.end(),
                     [id](const ModalButton& b) { return b.id == id; });
}

}  // namespace

TerminalQuestions::TerminalQuestions(QuestionMode mode, std::istream& in, std::ostream& out)
    : mode_(mode), in_(in), out_(out) {}

int TerminalQuestions::Show(const ModalRequest& request) {
  const bool yesNo = Offers(request, IDYES) && Offers(request, IDNO);
  // A notice needs no answer: it gets what the headless service gives nobody's answer.
  if (!yesNo) return HeadlessAnswer(request, {});
  if (mode_ == QuestionMode::kYes) return IDYES;
  if (mode_ == QuestionMode::kDecline) {
    // Only declined questions are counted; one asked on the terminal never adds to Unasked,
    // whatever the answer.
    ++unasked_;
    return IDNO;
  }
  out_ << "\n" << Utf16ToUtf8(request.title) << "\n";
  if (!request.instruction.empty()) out_ << Utf16ToUtf8(request.instruction) << "\n";
  if (!request.text.empty()) out_ << Utf16ToUtf8(request.text) << "\n";
  out_ << "[y/N] " << std::flush;
  std::string answer;
  // End of input counts as no. Only y or yes, in any case and without spaces, count as yes, so an
  // empty line gives the default No.
  if (!std::getline(in_, answer)) return IDNO;
  std::transform(answer.begin(), answer.end(), answer.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return answer == "y" || answer == "yes" ? IDYES : IDNO;
}

QuestionMode ChooseQuestionMode(bool yes) {
  if (yes) return QuestionMode::kYes;
  // Standard error is checked because main prints the questions there and reads the answers from
  // standard input.
  return isatty(STDIN_FILENO) && isatty(STDERR_FILENO) ? QuestionMode::kAsk : QuestionMode::kDecline;
}

}  // namespace Kavrel::CheckTool
