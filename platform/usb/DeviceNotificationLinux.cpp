/*
 * Turns the kernel's uevents into WM_DEVICECHANGE messages for registered windows.
 * RegisterDeviceNotificationW checks the window and filter, opens a netlink socket bound to the
 * kernel's group and an eventfd, and hands both to a Registration. The Registration's thread polls
 * them, parses each datagram with ParseUevent, picks the code with DeviceChangeEventCode and sends
 * it with SendMessageW. Registrations live in a process-wide map under g_lock, keyed by their own
 * address as the handle. UnregisterDeviceNotification takes the entry out under the lock and stops
 * its thread outside it.
 */
#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/usb/DeviceNotification.h"
#include "platform/user/Window.h"

namespace Kavrel::Platform {
namespace {

// The kernel's uevents go to multicast group 1 of the uevent family.
constexpr unsigned kKernelEventGroup = 1;
// Asked for so that a burst of events queues instead of overflowing; an overflow shows up in
// Listen as ENOBUFS.
constexpr int kReceiveBuffer = 4 * 1024 * 1024;

class Registration {
 public:
  Registration(HWND window, const GUID& classGuid, int socket, int stop, std::uint32_t port)
      : window_(window), classGuid_(classGuid), socket_(socket), stop_(stop), port_(port) {
    // Started in the body, when the descriptors and both atomics are already set, since Listen
    // reads them at once.
    thread_ = std::thread([this] { Listen(); });
  }
  // In UnregisterDeviceNotification this runs only after Stop has joined the listener, so the
  // thread never polls a closed descriptor.
  ~Registration() {
    ::close(socket_);
    ::close(stop_);
  }

  std::uint32_t Port() const { return port_; }

  // Stops the listener. Called on the window's thread, the listener may be waiting in
  // SendMessageW for it: the messages it sends are run while we wait.
  void Stop() {
    // Set before waking the thread so that Deliver sends nothing new from here on.
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stop_, &one, sizeof one);
    // The listener may be blocked in SendMessageW to this very thread, so joining at once could
    // wait forever; running the sent messages lets it finish. The poll of no descriptors is a 1 ms
    // sleep.
    while (!finished_) {
      RunSentMessages();
      pollfd none{};
      ::poll(&none, 0, 1);
    }
    thread_.join();
  }

 private:
  void Listen() {
    // With MSG_TRUNC, recv returns a datagram's full length even past the buffer, so the size
    // check below can tell an oversized one and drop it.
    std::vector<char> buffer(kMaxUeventSize + 1);
    while (!stopping_) {
      pollfd fds[2] = {{socket_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // A stop request wins even when a datagram is waiting too.
      if (fds[1].revents || stopping_) break;
      // MSG_DONTWAIT keeps recv from blocking; EAGAIN and other errors just go back to poll.
      const ssize_t got = ::recv(socket_, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
      if (got < 0) {
        if (errno == ENOBUFS) {
          // The kernel dropped events while we were behind: say that devices changed.
          KAVREL_TRACE(system, "device events lost (receive buffer full)");
          Deliver(DBT_DEVNODES_CHANGED, nullptr);
        }
        continue;
      }
      if (static_cast<size_t>(got) > kMaxUeventSize) {
        KAVREL_TRACE(system, "device event of %zd bytes dropped", got);
        continue;
      }
      const auto event = ParseUevent({buffer.data(), static_cast<size_t>(got)});
      if (!event) {
        KAVREL_TRACE(system, "malformed device event of %zd bytes dropped", got);
        continue;
      }
      KAVREL_TRACE(system, "device event %s %s (%s)", event->action.c_str(), event->devpath.c_str(),
                   event->subsystem.c_str());
      const WPARAM code = DeviceChangeEventCode(*event);
      if (code == DBT_DEVNODES_CHANGED) {
        Deliver(code, nullptr);
      } else {
        // The record lives until Deliver returns, and SendMessageW returns only after the window
        // has handled it.
        const auto record = InterfaceRecord(*event);
        Deliver(code, record.data());
      }
    }
    // Reached on every way out, including a failed poll, so Stop never waits forever.
    finished_ = true;
  }

  void Deliver(WPARAM code, const void* record) {
    // A message that is already inside SendMessageW when Stop begins still runs, through Stop's
    // loop.
    if (stopping_) return;
    SendMessageW(window_, WM_DEVICECHANGE, code, reinterpret_cast<LPARAM>(record));
  }

  // DEV_BROADCAST_DEVICEINTERFACE_W with the device's interface path as its name.
  std::vector<std::byte> InterfaceRecord(const Uevent& event) const {
    // PRODUCT "46d/c52b/1211" with DEVPATH ".../usb1/1-2" gives "\\?\USB#46d&c52b&1211#1-2". A
    // DEVPATH without '/' is used whole, because npos + 1 is 0.
    std::string id = event.product;
    for (char& c : id) c = c == '/' ? '&' : c;
    const std::string leaf = event.devpath.substr(event.devpath.rfind('/') + 1);
    const WString name = Utf8ToUtf16("\\\\?\\USB#" + id + "#" + leaf);
    // The header up to dbcc_name plus the name with its NUL. The buffer is at least the whole
    // struct, so the fields are written in bounds even for a short name, while dbcc_size keeps the
    // exact size.
    const size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (name.size() + 1) * sizeof(WCHAR);
    std::vector<std::byte> bytes(std::max(size, sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)));
    auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(bytes.data());
    record->dbcc_size = static_cast<DWORD>(size);
    record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    record->dbcc_classguid = classGuid_;
    std::memcpy(record->dbcc_name, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    return bytes;
  }

  HWND window_;
  GUID classGuid_;
  int socket_;
  int stop_;
  std::uint32_t port_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

std::mutex g_lock;
std::map<HDEVNOTIFY, std::unique_ptr<Registration>>& Registrations() {
  static auto* registrations = new std::map<HDEVNOTIFY, std::unique_ptr<Registration>>();
  return *registrations;
}

// A socket on the kernel's uevents; the port the kernel gave it in *port.
int OpenUeventSocket(std::uint32_t* port) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  if (fd < 0) return -1;
  int size = kReceiveBuffer;
  // SO_RCVBUFFORCE needs CAP_NET_ADMIN; without it, SO_RCVBUF is tried, which the kernel caps.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = kKernelEventGroup;
  socklen_t length = sizeof address;
  // nl_pid 0 lets the kernel choose the port, and getsockname reads it back. errno is saved around
  // close so that the caller sees the bind or getsockname error.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  *port = address.nl_pid;
  return fd;
}

DWORD Win32ErrorOf(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
    case ENOBUFS:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_NOT_SUPPORTED;
  }
}

}  // namespace

std::optional<Uevent> ParseUevent(std::span<const char> datagram) {
  // The last byte must be NUL; rest leaves it out so that the last field ends where the view ends.
  if (datagram.empty() || datagram.size() > kMaxUeventSize || datagram.back() != '\0') return std::nullopt;
  std::string_view rest(datagram.data(), datagram.size() - 1);
  const size_t headerEnd = rest.find('\0');
  const std::string_view header = rest.substr(0, headerEnd);
  const size_t at = header.find('@');
  // Both sides of '@' must be non-empty. A libudev datagram's header holds no '@' and is rejected
  // here.
  if (at == std::string_view::npos || at == 0 || at + 1 == header.size()) return std::nullopt;
  Uevent event;
  rest = headerEnd == std::string_view::npos ? std::string_view() : rest.substr(headerEnd + 1);
  while (!rest.empty()) {
    const size_t end = rest.find('\0');
    const std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const size_t equals = field.find('=');
    // One field that is empty, lacks '=' or starts with it rejects the whole datagram. For a
    // repeated key, the last value wins.
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    const std::string_view key = field.substr(0, equals);
    const std::string_view value = field.substr(equals + 1);
    if (key == "ACTION") event.action = value;
    else if (key == "DEVPATH") event.devpath = value;
    else if (key == "SUBSYSTEM") event.subsystem = value;
    else if (key == "DEVTYPE") event.devtype = value;
    else if (key == "PRODUCT") event.product = value;
  }
  // The header must agree with the fields, as the kernel writes them.
  if (event.action.empty() || event.devpath.empty() || header.substr(0, at) != event.action ||
      header.substr(at + 1) != event.devpath) {
    return std::nullopt;
  }
  return event;
}

WPARAM DeviceChangeEventCode(const Uevent& event) {
  // Only whole USB devices are added or removed; interfaces, and actions such as "bind" or
  // "change", give DBT_DEVNODES_CHANGED.
  if (event.subsystem == "usb" && event.devtype == "usb_device") {
    if (event.action == "add") return DBT_DEVICEARRIVAL;
    if (event.action == "remove") return DBT_DEVICEREMOVECOMPLETE;
  }
  return DBT_DEVNODES_CHANGED;
}

HDEVNOTIFY RegisterDeviceNotificationW(HWND recipient, const void* filter, DWORD flags) {
  if (!IsWindow(recipient)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  const auto* wanted = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter);
  // dbcc_size must cover the fields before dbcc_name; the filter's name is never read.
  if (!wanted || flags != DEVICE_NOTIFY_WINDOW_HANDLE || wanted->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
      wanted->dbcc_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::uint32_t port = 0;
  const int socket = OpenUeventSocket(&port);
  if (socket < 0) {
    KAVREL_TRACE(system, "no device events: %s", std::strerror(errno));
    SetLastError(Win32ErrorOf(errno));
    return nullptr;
  }
  const int stop = ::eventfd(0, EFD_CLOEXEC);
  if (stop < 0) {
    ::close(socket);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto registration = std::make_unique<Registration>(recipient, wanted->dbcc_classguid, socket, stop, port);
  // The address stays unique while the registration is in the map.
  auto* handle = reinterpret_cast<HDEVNOTIFY>(registration.get());
  std::lock_guard<std::mutex> guard(g_lock);
  Registrations()[handle] = std::move(registration);
  KAVREL_TRACE(system, "device events for the window on netlink port %u", port);
  return handle;
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
  std::unique_ptr<Registration> registration;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    const auto found = Registrations().find(handle);
    if (found == Registrations().end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE_;
    }
    registration = std::move(found->second);
    Registrations().erase(found);
  }
  registration->Stop();
  return TRUE_;
}

std::uint32_t DeviceNotificationPort(HDEVNOTIFY handle) {
  std::lock_guard<std::mutex> guard(g_lock);
  const auto found = Registrations().find(handle);
  // 0 for a handle that is not registered.
  return found == Registrations().end() ? 0 : found->second->Port();
}

}  // namespace Kavrel::Platform
