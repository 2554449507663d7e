#include "app/DeviceChange.h"

#include "ui/IBSDialog.h"

namespace Kavrel {

void OnDeviceChange() {
  UI::IBSDialog* dialog = UI::GetPublishedDialog();
  if (!dialog) return;
  dialog->CallScript(u"do_check_all", nullptr, 0, nullptr);
  dialog->CallScript(u"isAnyKeyConnect", nullptr, 0, nullptr);
}

void SubscribeToDeviceChanges() {
  // FIXME: subscribe OnDeviceChange once the USB device watcher exists; until then no
  // device change reaches the page.
}

}  // namespace Kavrel
