// How kavrel-check answers the questions a repair asks the user (a new trusted root
// certificate): it has no window, so a question is asked on the terminal when there is
// one, answered yes for every question with --yes, and otherwise answered no and
// counted, so that the tool can say what was left for the user to confirm.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <ostream>

#include "platform/user/Modal.h"

namespace Kavrel::CheckTool {

enum class QuestionMode {
  kAsk,      // on the terminal: the question on `out`, the answer from `in`
  kYes,      // --yes: every question answered yes
  kDecline,  // no terminal: answered no, and counted
};

class TerminalQuestions : public Platform::IModalService {
 public:
  TerminalQuestions(QuestionMode mode, std::istream& in, std::ostream& out);
  int Show(const Platform::ModalRequest& request) override;
  // Questions answered no because nobody could be asked.
  std::size_t Unasked() const { return unasked_; }

 private:
  QuestionMode mode_;
  std::istream& in_;
  std::ostream& out_;
  std::size_t unasked_ = 0;
};

// kAsk when standard input and standard error are both terminals, else kDecline;
// kYes when `yes`.
QuestionMode ChooseQuestionMode(bool yes);

}  // namespace Kavrel::CheckTool
