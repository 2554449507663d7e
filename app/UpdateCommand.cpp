// check_update: what the user is asked, and when the update starts.
//
// - An optional update asks "应用程序有更新发布\n是否立即应用" with the buttons "立即更新"
//   and "稍后更新": yes starts it, no (or closing the question) leaves the program running
//   as it is, until the next check.
// - A mandatory update is not the user's to refuse: the notice "应用程序有重要更新\n需要立即
//   应用" is shown, and when it is closed, however, the update starts.
// - A current program says so ("应用程序为当前最新版本。") only when the page asked for it
//   (the title bar's check-for-update button), never at the check after start-up.
#include <thread>

#include "app/Commands.h"
#include "app/Update.h"
#include "common/Language.h"
#include "common/MessageBox.h"
#include "engine/ConfigDocument.h"
#include "platform/user/Modal.h"

namespace Kavrel {
namespace {

using Platform::MAKEINTRESOURCEW;

constexpr Platform::UINT kUpdateOfferText = 104;
constexpr Platform::UINT kMandatoryUpdateText = 105;
constexpr Platform::UINT kUpdateInstruction = 106;
constexpr Platform::UINT kUpdateNowButton = 107;
constexpr Platform::UINT kUpdateLaterButton = 108;
constexpr Platform::UINT kUpToDateText = 255;
constexpr Platform::UINT kUpToDateInstruction = 256;
constexpr int kInformationIcon = 1;

// Whether the user lets the update start now.
bool UserAcceptsUpdate(bool mandatory) {
  if (mandatory) {
    ShowMessageBox(MAKEINTRESOURCEW(LocalizedStringId(kMandatoryUpdateText)),
                   MAKEINTRESOURCEW(LocalizedStringId(kUpdateInstruction)),
                   LocalizedStringId(kProductNameStringId), kInformationIcon);
    return true;
  }
  return AskYesNo(LocalizedStringId(kUpdateOfferText), LocalizedStringId(kUpdateInstruction),
                  LocalizedStringId(kProductNameStringId), LocalizedStringId(kUpdateNowButton),
                  LocalizedStringId(kUpdateLaterButton)) == Platform::IDYES;
}

}  // namespace

VARIANT CheckUpdateCommand(const VARIANT& reportWhenCurrent) {
  bool mandatory = false;
  const auto document = Assistant::TheConfigDocument();
  if (!document) return {};
  if (!IsUpdateNeeded(document->GetApplicationRecord(), &mandatory)) {
    // The ids 255 and 256 exist in the first string set only.
    if (Low16(reportWhenCurrent) != 0)
      ShowMessageBox(MAKEINTRESOURCEW(kUpToDateText), MAKEINTRESOURCEW(kUpToDateInstruction),
                     LocalizedStringId(kProductNameStringId), kInformationIcon);
    return {};
  }
  if (UserAcceptsUpdate(mandatory)) std::thread(&RunUpdate).detach();
  return {};
}

}  // namespace Kavrel
