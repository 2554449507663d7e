#include "app/DeviceChange.h"

#include "platform/kernel/Trace.h"
#include "system/UsbWatcher.h"
#include "ui/IBSDialog.h"

namespace Kavrel {
namespace {

// Whatever the event, the page checks again: a device that is not a key may still be
// what a check looks at.
Platform::LRESULT DeviceChangeSubscriber(Platform::WPARAM, Platform::LPARAM) {
  OnDeviceChange();
  return 0;
}

}  // namespace

void OnDeviceChange() {
  UI::IBSDialog* dialog = UI::GetPublishedDialog();
  if (!dialog) return;
  dialog->CallScript(u"do_check_all", nullptr, 0, nullptr);
  dialog->CallScript(u"isAnyKeyConnect", nullptr, 0, nullptr);
}

void SubscribeToDeviceChanges() {
  // A watcher without a window leaves the page without device changes; the program
  // runs on.
  if (!System::SubscribeDeviceChange(&DeviceChangeSubscriber)) {
    KAVREL_TRACE(app, "device changes do not reach the page: the USB watcher has no window");
  }
}

void EndDeviceChanges() { System::DestroyUsbWatcher(); }

}  // namespace Kavrel
