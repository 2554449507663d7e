/*
 * Turns each call into one ModalRequest for the modal service. Each text is either a string or a
 * resource id, and ids are resolved against the program module before the request is shown.
 */
#include "common/MessageBox.h"

#include "platform/user/Modal.h"

namespace Kavrel {
namespace {
using namespace Platform;

// A pointer whose value fits a resource id is loaded from the string table. Any other pointer is
// copied as text, and null gives an empty string.
WString TextOf(const WCHAR* textOrId) {
  if (!textOrId) return {};
  if (IS_INTRESOURCE(textOrId)) return LoadStringText(GetModuleHandleW(nullptr), RESOURCE_ID(textOrId));
  return WString(textOrId);
}

WString StringOf(UINT id) { return LoadStringText(GetModuleHandleW(nullptr), id); }

// The task dialog's icon for a message kind.
ModalIcon IconOfKind(int kind) {
  switch (kind) {
    case 1:
      return ModalIcon::Information;
    case 2:
      return ModalIcon::Warning;
    case 4:
      return ModalIcon::Shield;
    case 5:
      return ModalIcon::Error;
    default:  // 3 and unknown kinds: no icon
      return ModalIcon::None;
  }
}

}  // namespace

int ShowMessageBox(const WCHAR* text, const WCHAR* instruction, UINT titleId, int kind, HWND owner) {
  ModalRequest r;
  r.kind = ModalKind::Message;
  // Kind 0, the default, has no case, so it gets no icon.
  r.icon = IconOfKind(kind);
  r.title = StringOf(titleId);
  r.instruction = TextOf(instruction);
  r.text = TextOf(text);
  r.owner = owner;
  return ShowModal(r);
}

int AskYesNo(UINT textId, UINT instructionId, UINT titleId, UINT yesTextId, UINT noTextId, HWND owner) {
  ModalRequest r;
  r.kind = ModalKind::Question;
  r.title = StringOf(titleId);
  r.instruction = StringOf(instructionId);
  r.text = StringOf(textId);
  r.buttons = {ModalButton{IDYES, StringOf(yesTextId)}, ModalButton{IDNO, StringOf(noTextId)}};
  r.owner = owner;
  // Any result other than IDYES is reported as IDNO, including a closed dialog.
  return ShowModal(r) == IDYES ? IDYES : IDNO;
}

}  // namespace Kavrel
