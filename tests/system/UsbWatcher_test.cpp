// The watcher window: made-up kernel events sent to its socket reach every subscriber,
// in order, once each, on the window's thread; bad datagrams are dropped and the
// watcher goes on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/Text.h"
#include "support/UeventSender.h"
#include "system/UsbWatcher.h"

using namespace Kavrel;
using namespace Kavrel::Platform;

namespace {

// One delivery as a subscriber recorded it: which subscriber ('A' or 'B'), the device-change code,
// and the id of the thread that ran the call, so tests can check order, codes and the thread.
struct Seen {
  char subscriber;
  WPARAM code;
  std::string name;  // the interface record's name, for arrivals and removals
  DWORD thread;
};
// Both subscribers append to this and the tests read it. SetUp clears it, and so does the window
// test before it sends its message.
std::vector<Seen> g_seen;

// Node-change notices and a zero LPARAM carry no record, so they give an empty name. Otherwise
// LPARAM is read as a device-interface broadcast, and its UTF-16 name is converted so it compares
// with plain strings.
std::string RecordName(WPARAM code, LPARAM data) {
  if (code == DBT_DEVNODES_CHANGED || data == 0) return {};
  const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
  return Utf16ToUtf8(record->dbcc_name);
}
// A answers 1 and B answers 0. Apart from their tags, the return value is the only difference
// between the two subscribers.
LRESULT SubscriberA(WPARAM code, LPARAM data) {
  g_seen.push_back({'A', code, RecordName(code, data), GetCurrentThreadId()});
  return 1;
}
LRESULT SubscriberB(WPARAM code, LPARAM data) {
  g_seen.push_back({'B', code, RecordName(code, data), GetCurrentThreadId()});
  return 0;
}

// Runs this thread's messages until `done` or about ten seconds.
bool PumpUntil(const std::function<bool()>& done) {
  // The ten-second cap turns a lost event into a failed assertion rather than a test that never
  // ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Waits up to 20 ms, or until input arrives for this thread. Then it dispatches every queued
    // message, so the window procedure runs on this thread.
    MsgWaitForMultipleObjects(0, nullptr, FALSE_, 20, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  return true;
}

// Our own made-up USB events carry this in their path, so that real events of the
// machine (other programs' devices) are told apart.
std::string OurDevice(int n) { return "/devices/kavrel-test-" + std::to_string(::getpid()) + "/usb1/1-" + std::to_string(n); }

// Keeps only records whose name starts with the prefix the watcher gives this test's events
// (compare the names expected below). Events from the machine's real devices, and node changes
// with empty names, drop out.
std::vector<Seen> OursOnly() {
  std::vector<Seen> ours;
  for (const Seen& seen : g_seen) {
    if (seen.name.starts_with("\\\\?\\USB#4b46&1&100#1-")) ours.push_back(seen);
  }
  return ours;
}

class UsbWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp means the test body never runs, so watcher_ and port_ are never used in
    // that case.
    if (::geteuid() != 0) GTEST_SKIP() << "made-up kernel events need root";
    g_seen.clear();
    watcher_ = System::CUsbWatcher::Create();
    ASSERT_TRUE(watcher_);
    // A null notification means the watcher opened no notification handle; GetLastError is printed
    // to show why.
    ASSERT_TRUE(watcher_->Notification()) << GetLastError();
    // The notification's port is where SendUevent aims each made-up datagram; zero would leave
    // nowhere to send.
    port_ = DeviceNotificationPort(watcher_->Notification());
    ASSERT_NE(port_, 0u);
    // A is subscribed before B, which is the order the tests expect each event to reach them in.
    watcher_->Subscribe(&SubscriberA);
    watcher_->Subscribe(&SubscriberB);
  }

  // Every event is a usb_device with the same PRODUCT field; only n in the device path differs.
  // That n becomes the suffix of the record name checked below.
  void SendUsb(const std::string& action, int n) {
    ASSERT_EQ(Kavrel::Test::SendUevent(Kavrel::Test::BuildUevent(action, OurDevice(n),
                                                 {"SUBSYSTEM=usb", "DEVTYPE=usb_device", "PRODUCT=4b46/1/100"}),
                               port_),
              0);
  }

  std::unique_ptr<System::CUsbWatcher> watcher_;
  std::uint32_t port_ = 0;
};

TEST_F(UsbWatcherTest, ABurstReachesEverySubscriberInOrderOnce) {
  // Even n are adds and odd n are removes, 20 in all. With two subscribers that makes 40
  // deliveries.
  for (int n = 0; n < 20; ++n) SendUsb(n % 2 ? "remove" : "add", n);
  ASSERT_TRUE(PumpUntil([] { return OursOnly().size() >= 40; })) << OursOnly().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  PumpUntil([] { return true; });
  const auto ours = OursOnly();
  // Exactly 40 rather than at least 40: each event must reach each subscriber once, with no
  // duplicates.
  ASSERT_EQ(ours.size(), 40u);
  for (int n = 0; n < 20; ++n) {
    for (int s = 0; s < 2; ++s) {
      // Deliveries come grouped per event, A first, so index 2n is A's and 2n+1 is B's. For
      // example, event 3 (a remove) sits at 6 and 7.
      const Seen& seen = ours[2 * n + s];
      EXPECT_EQ(seen.subscriber, s ? 'B' : 'A');
      EXPECT_EQ(seen.code, n % 2 ? DBT_DEVICEREMOVECOMPLETE : DBT_DEVICEARRIVAL);
      EXPECT_EQ(seen.name, "\\\\?\\USB#4b46&1&100#1-" + std::to_string(n));
      // Every call ran on the test's own thread, the one dispatching messages.
      EXPECT_EQ(seen.thread, GetCurrentThreadId());
    }
  }
}

TEST_F(UsbWatcherTest, BadDatagramsAreDroppedAndTheWatcherGoesOn) {
  const std::string good = Kavrel::Test::BuildUevent("add", OurDevice(7), {"SUBSYSTEM=usb", "DEVTYPE=usb_device", "PRODUCT=4b46/1/100"});
  const std::string bad[] = {
      good.substr(0, good.size() / 2),        // truncated in a field
      std::string("add@/devices/x ACTION=add DEVPATH=/devices/x"),  // not NUL-separated
      std::string(64 * 1024, 'a') + '\0',     // 64 KiB
      std::string("libudev\0\xfe\xed\xca\xfe", 12),
      std::string(1, '\0'),
  };
  // The socket must accept each bad datagram. The good one is sent after them to show the watcher
  // still reads.
  for (const std::string& datagram : bad) ASSERT_EQ(Kavrel::Test::SendUevent(datagram, port_), 0);
  ASSERT_EQ(Kavrel::Test::SendUevent(good, port_), 0);
  ASSERT_TRUE(PumpUntil([] { return OursOnly().size() >= 2; }));
  const auto ours = OursOnly();
  // Two deliveries, one per subscriber, both for the single good event; none of the bad datagrams
  // produced a record.
  ASSERT_EQ(ours.size(), 2u);
  EXPECT_EQ(ours[0].name, "\\\\?\\USB#4b46&1&100#1-7");
}

// A USB event whose DEVTYPE is usb_interface is not a device arrival; it must reach subscribers as
// DBT_DEVNODES_CHANGED.
TEST_F(UsbWatcherTest, OtherDevicesAreNodeChanges) {
  ASSERT_EQ(Kavrel::Test::SendUevent(Kavrel::Test::BuildUevent("add", OurDevice(3) + ":1.0", {"SUBSYSTEM=usb", "DEVTYPE=usb_interface"}),
                             port_),
            0);
  ASSERT_TRUE(PumpUntil([] {
    for (const Seen& seen : g_seen)
      if (seen.subscriber == 'B' && seen.code == DBT_DEVNODES_CHANGED) return true;
    return false;
  }));
}

TEST_F(UsbWatcherTest, NothingArrivesAfterTheWatcherIsGone) {
  const std::uint32_t port = port_;
  // Destroying the watcher before sending; the made-up event afterwards must reach no subscriber.
  watcher_.reset();
  // Its socket is closed (the port may even be handed to the sender's own socket).
  Kavrel::Test::SendUevent(Kavrel::Test::BuildUevent("add", OurDevice(1), {"SUBSYSTEM=usb", "DEVTYPE=usb_device"}), port);
  PumpUntil([] { return true; });
  EXPECT_TRUE(OursOnly().empty());
}

// The real kernel path: a uevent the kernel itself emits reaches the watcher.
TEST_F(UsbWatcherTest, RealKernelEventSmoke) {
  // Writing "change" to a network device's uevent file makes the kernel emit a real event. Being
  // non-USB, it is expected to arrive only as a node change.
  FILE* trigger = std::fopen("/sys/class/net/lo/uevent", "w");
  if (!trigger) GTEST_SKIP() << "cannot trigger a kernel uevent here";
  std::fputs("change", trigger);
  std::fclose(trigger);
  EXPECT_TRUE(PumpUntil([] {
    for (const Seen& seen : g_seen)
      if (seen.code == DBT_DEVNODES_CHANGED) return true;
    return false;
  }));
}

// Uses the process-wide functions rather than a watcher of its own: two subscriptions must share
// one hidden window, found by its class and title.
TEST(UsbWatcherProcess, SubscribingCreatesOneWatcherWindow) {
  ASSERT_TRUE(System::SubscribeDeviceChange(&SubscriberA));
  ASSERT_TRUE(System::SubscribeDeviceChange(&SubscriberB));
  ASSERT_NE(System::UsbWatcher(), nullptr);
  const HWND window = System::UsbWatcher()->Window();
  EXPECT_EQ(FindWindowW(u"Message", u"KavrelUSBWatcher"), window);
  EXPECT_FALSE(IsWindowVisible(window));
  g_seen.clear();
  // Anything that sends WM_DEVICECHANGE to the window reaches both, in order.
  SendMessageW(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  // SendMessageW to a window of this thread calls its procedure directly, so both records exist
  // when it returns, without any pumping.
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].subscriber, 'A');
  EXPECT_EQ(g_seen[1].subscriber, 'B');
  // Once the shared watcher is destroyed, FindWindowW finds no window of that class and title.
  System::DestroyUsbWatcher();
  EXPECT_EQ(FindWindowW(u"Message", u"KavrelUSBWatcher"), nullptr);
}

// Registering the "Message" class first makes the watcher's own registration fail. Create still
// returns an object, but it has no window and no notification handle.
TEST(UsbWatcherProcess, AClassTakenByOthersLeavesAWatcherThatNeverCalls) {
  WNDCLASSEXW wc;
  wc.lpfnWndProc = &DefWindowProcW;
  wc.lpszClassName = u"Message";
  wc.hInstance = GetModuleHandleW(nullptr);
  ASSERT_NE(RegisterClassExW(&wc), 0);
  const auto watcher = System::CUsbWatcher::Create();
  ASSERT_TRUE(watcher);
  EXPECT_EQ(watcher->Window(), nullptr);
  EXPECT_EQ(watcher->Notification(), nullptr);
  // Unregistered so later tests can register the class again.
  UnregisterClassW(u"Message", GetModuleHandleW(nullptr));
}

}  // namespace
