#include "app/DeviceChange.h"

#include "platform/kernel/Trace.h"
#include "ui/IBSDialog.h"

namespace Kavrel {

void OnDeviceChange() {
  UI::IBSDialog* dialog = UI::GetPublishedDialog();
  if (!dialog) return;
  dialog->CallScript(u"do_check_all", nullptr, 0, nullptr);
  dialog->CallScript(u"isAnyKeyConnect", nullptr, 0, nullptr);
}

void SubscribeToDeviceChanges() {
  // OnDeviceChange is subscribed once the USB device watcher exists; until then no device
  // change reaches the page.
  KAVREL_FIXME(app, "the USB device watcher is not built yet: device changes do not reach the page");
}

}  // namespace Kavrel
