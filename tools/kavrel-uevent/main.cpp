// kavrel-uevent [--pid PID | --port PORT] ACTION DEVPATH [KEY=VALUE...]
// Sends one made-up kernel uevent: to every listener (the kernel's multicast group), to
// the uevent sockets of one process (--pid), or to one socket (--port). Needs root.
//     kavrel-uevent --pid 1234 add /devices/usb1/1-1 SUBSYSTEM=usb DEVTYPE=usb_device PRODUCT=4b46/1/100
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/UeventSender.h"

int main(int argc, char** argv) {
  int at = 1;
  std::vector<std::uint32_t> ports;
  bool targeted = false;
  if (at + 1 < argc && std::strcmp(argv[at], "--pid") == 0) {
    ports = Kavrel::Test::UeventPortsOf(std::atoi(argv[at + 1]));
    targeted = true;
    at += 2;
  } else if (at + 1 < argc && std::strcmp(argv[at], "--port") == 0) {
    ports.push_back(static_cast<std::uint32_t>(std::strtoul(argv[at + 1], nullptr, 10)));
    targeted = true;
    at += 2;
  }
  if (argc - at < 2) {
    std::fprintf(stderr, "usage: kavrel-uevent [--pid PID | --port PORT] ACTION DEVPATH [KEY=VALUE...]\n");
    return 2;
  }
  if (targeted && ports.empty()) {
    std::fprintf(stderr, "kavrel-uevent: the process has no uevent socket\n");
    return 1;
  }
  if (!targeted) ports.push_back(0);
  const std::vector<std::string> fields(argv + at + 2, argv + argc);
  const std::string datagram = Kavrel::Test::BuildUevent(argv[at], argv[at + 1], fields);
  for (std::uint32_t port : ports) {
    if (const int error = Kavrel::Test::SendUevent(datagram, port)) {
      std::fprintf(stderr, "kavrel-uevent: %s\n", std::strerror(error));
      return 1;
    }
  }
  return 0;
}
