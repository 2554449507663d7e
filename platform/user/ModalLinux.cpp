/*
 * Runs the process-wide modal service, starting as a headless one that is built on first use and
 * replaced through SetModalService. The headless Show turns a request into one JSON line, hands it
 * to its sink, then reads TARNVIK_ANSWER to pick a button id. ModalJson and HeadlessAnswer both go
 * through EffectiveButtons, so the buttons written on the line are the ones an answer can choose.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/kernel/ServiceHolder.h"
#include "platform/kernel/Text.h"
#include "platform/user/Modal.h"

namespace Kavrel::Platform {
namespace {

// Declared here because Holder needs it as its factory, while the definition comes after
// HeadlessModalService's members.
std::shared_ptr<IModalService> MakeHeadlessModalService();

ServiceHolder<IModalService>& Holder() {
  // Allocated and never deleted, so the holder stays valid for code that runs during static
  // destruction.
  static auto* holder = new ServiceHolder<IModalService>(&MakeHeadlessModalService);
  return *holder;
}

const char* IconName(ModalIcon icon) {
  switch (icon) {
    case ModalIcon::Information:
      return "information";
    case ModalIcon::Warning:
      return "warning";
    case ModalIcon::Question:
      return "question";
    case ModalIcon::Shield:
      return "shield";
    case ModalIcon::Error:
      return "error";
    default:
      return "none";
  }
}

const char* KindName(ModalKind kind) {
  switch (kind) {
    case ModalKind::Question:
      return "question";
    case ModalKind::Confirm:
      return "confirm";
    default:
      return "message";
  }
}

// The answer word of a button id, or empty for ids that have none.
std::string AnswerWord(int id) {
  switch (id) {
    case IDOK:
      return "ok";
    case IDCANCEL:
      return "cancel";
    case IDABORT:
      return "abort";
    case IDRETRY:
      return "retry";
    case IDIGNORE:
      return "ignore";
    case IDYES:
      return "yes";
    case IDNO:
      return "no";
    default:
      // Ids without a word give their decimal text; for example, id 42 gives "42".
      return std::to_string(id);
  }
}

WString StandardText(int id) {
  switch (id) {
    case IDOK:
      return u"确定";
    case IDCANCEL:
      return u"取消";
    case IDABORT:
      return u"中止";
    case IDRETRY:
      return u"重试";
    case IDIGNORE:
      return u"忽略";
    case IDYES:
      return u"是";
    case IDNO:
      return u"否";
    default:
      // An unknown id with no text of its own is shown with empty text.
      return {};
  }
}

std::vector<ModalButton> EffectiveButtons(const ModalRequest& r) {
  if (!r.buttons.empty()) return r.buttons;
  // With no buttons given, this lone OK button has empty text, which ModalJson fills with the
  // standard text.
  return {ModalButton{IDOK, {}}};
}

bool HasButton(const std::vector<ModalButton>& buttons, int id) {
  for (const auto& b : buttons)
    if (b.id == id) return true;
  return false;
}

int DefaultAnswer(const ModalRequest& r) {
  const auto buttons = EffectiveButtons(r);
  // An explicit default is honoured only if some button has that id. For example, IDCANCEL on a
  // yes/no question falls through to the next rule and gives IDNO.
  if (r.defaultButton && HasButton(buttons, r.defaultButton)) return r.defaultButton;
  if (r.kind == ModalKind::Question && HasButton(buttons, IDNO)) return IDNO;
  // front() always exists because EffectiveButtons never returns an empty list.
  return buttons.front().id;
}

void WriteToStandardError(const std::string& line, void*) {
  // One write for the whole line, so lines of several threads never mix.
  size_t done = 0;
  // Loops over partial writes and gives up silently on an error or a zero-byte write.
  while (done < line.size()) {
    const ssize_t n = ::write(2, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

std::string ModalJson(const ModalRequest& r) {
  std::string out = "{\"kind\":";
  AppendJsonString(out, KindName(r.kind));
  out += ",\"icon\":";
  AppendJsonString(out, IconName(r.icon));
  out += ",\"title\":";
  AppendJsonString(out, Utf16ToUtf8(r.title));
  out += ",\"instruction\":";
  AppendJsonString(out, Utf16ToUtf8(r.instruction));
  out += ",\"text\":";
  AppendJsonString(out, Utf16ToUtf8(r.text));
  out += ",\"buttons\":[";
  bool first = true;
  for (const auto& b : EffectiveButtons(r)) {
    if (!first) out.push_back(',');
    first = false;
    out += "{\"id\":";
    AppendJsonString(out, AnswerWord(b.id));
    out += ",\"text\":";
    AppendJsonString(out, Utf16ToUtf8(b.text.empty() ? StandardText(b.id) : b.text));
    out.push_back('}');
  }
  out += "]}";
  return out;
}

int HeadlessAnswer(const ModalRequest& r, std::string_view answer) {
  int wanted = 0;
  // The comparisons are exact and case-sensitive: "Yes", "abort" or "retry" all give the default.
  if (answer == "ok") wanted = IDOK;
  else if (answer == "yes") wanted = IDYES;
  else if (answer == "no") wanted = IDNO;
  else if (answer == "cancel") wanted = IDCANCEL;
  // With TARNVIK_ANSWER=ok on a yes/no question there is no IDOK button, so the result is the
  // default, IDNO.
  if (wanted && HasButton(EffectiveButtons(r), wanted)) return wanted;
  return DefaultAnswer(r);
}

HeadlessModalService::HeadlessModalService() : sink_(&WriteToStandardError), context_(nullptr) {}
HeadlessModalService::HeadlessModalService(LineSink sink, void* context) : sink_(sink), context_(context) {}

int HeadlessModalService::Show(const ModalRequest& request) {
  // The line is written before the answer is looked up, and the variable is read on every call, so
  // it can change between calls.
  sink_("modal: " + ModalJson(request) + "\n", context_);
  const char* answer = std::getenv("TARNVIK_ANSWER");
  // An unset variable becomes an empty answer, which gives the default button.
  return HeadlessAnswer(request, answer ? std::string_view(answer) : std::string_view());
}

namespace {
std::shared_ptr<IModalService> MakeHeadlessModalService() { return std::make_shared<HeadlessModalService>(); }
}  // namespace

std::shared_ptr<IModalService> Modal() { return Holder().Get(); }

void SetModalService(std::shared_ptr<IModalService> service) { Holder().Substitute(std::move(service)); }

int ShowModal(const ModalRequest& request) {
  // Kept while it shows, even if replaced meanwhile.
  return Modal()->Show(request);
}

bool IsHeadless() {
  const char* headless = std::getenv("TARNVIK_HEADLESS");
  if (headless && std::string_view(headless) == "1") return true;
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Set but empty variables count as unset. With DISPLAY="" and no WAYLAND_DISPLAY this returns
  // true; TARNVIK_HEADLESS=0 does not force desktop mode.
  return !(display && *display) && !(wayland && *wayland);
}

}  // namespace Kavrel::Platform
