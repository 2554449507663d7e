// The modal message service: a task-dialog-like question to the user that returns the
// button chosen. On the desktop a GTK dialog shows it (platform/gtk/ModalGtk.h installs
// that service); headless, each message is one line on standard error,
//   modal: {"kind":"question","icon":"none","title":"T","instruction":"I","text":"X",
//           "buttons":[{"id":"yes","text":"Y"},{"id":"no","text":"N"}]}
// (one line, UTF-8) answered as TARNVIK_ANSWER says (ok, yes, no, cancel), by default
// with the dialog's default button, and "no" for questions.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/user/Messages.h"

namespace Kavrel::Platform {

// Button ids, as dialogs return them.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// What the dialog's icon says. The JSON line names it: "none", "information",
// "warning", "question", "shield", "error".
enum class ModalIcon { None, Information, Warning, Question, Shield, Error };

// What kind of message, the line's "kind": "message" (a notice with OK), "question"
// (yes/no as command links) or "confirm" (any other choice of buttons).
enum class ModalKind { Message, Question, Confirm };

struct ModalButton {
  int id = IDOK;
  WString text;  // shown text; empty: the standard text for the id
};

struct ModalRequest {
  ModalKind kind = ModalKind::Message;
  ModalIcon icon = ModalIcon::None;
  WString title;
  WString instruction;  // the main instruction, larger; may be empty
  WString text;         // the content below it
  // Empty: one OK button. Buttons given with command-link style for questions.
  std::vector<ModalButton> buttons;
  int defaultButton = 0;  // 0: the first button (questions: IDNO when present)
  HWND owner = nullptr;
};

class IModalService {
 public:
  virtual ~IModalService() = default;
  // Blocks the calling thread until the user chose; returns the button id (IDCANCEL
  // when the dialog was closed without choosing).
  virtual int Show(const ModalRequest& request) = 0;
};

// The process-wide service: the headless one until a desktop service is installed.
std::shared_ptr<IModalService> Modal();
// nullptr: back to the headless service.
void SetModalService(std::shared_ptr<IModalService> service);

// Shows a request through Modal()->
int ShowModal(const ModalRequest& request);

// Headless mode: TARNVIK_HEADLESS=1, or neither DISPLAY nor WAYLAND_DISPLAY set.
bool IsHeadless();

// The headless service's pieces, exposed for tests and for tools that parse the line.
// The JSON object of the line (UTF-8, no line end). A button's "id" is its answer word
// (ok, cancel, abort, retry, ignore, yes, no; other ids as decimal text) and its "text"
// the shown text (the standard Chinese text when the request gives none).
std::string ModalJson(const ModalRequest& request);
// The id the headless service answers with for `answer` (TARNVIK_ANSWER's value, may
// be empty): ok/yes/no/cancel pick the button with that id when the dialog has it;
// anything else, or a button the dialog lacks, gives the default.
int HeadlessAnswer(const ModalRequest& request, std::string_view answer);

// The headless service writing to a stream of the caller's choice (tests); the process
// default writes to standard error.
class HeadlessModalService : public IModalService {
 public:
  // Receives each complete line, "modal: " and the JSON with "\n".
  using LineSink = void (*)(const std::string& line, void* context);
  HeadlessModalService();  // standard error; TARNVIK_ANSWER is read at each Show
  HeadlessModalService(LineSink sink, void* context);
  int Show(const ModalRequest& request) override;

 private:
  LineSink sink_;
  void* context_;
};

}  // namespace Kavrel::Platform
