// The IP Helper's adapter list: kinds from made-up sysfs trees, the buffer protocol of
// GetAdaptersInfo, and the list of this real machine.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/iphlpapi/AdaptersInfo.h"

using namespace Kavrel::Platform;
namespace fs = std::filesystem;

namespace {

// Builds a made-up sysfs tree in the temp folder, which ReadNetAdapters reads in place of the real
// one. Each interface gets class/net/<name> with type, address and ifindex files, and may get a
// device link to devices/pci0. The folder name carries the process id, and it is removed both when
// the object is built and when it is destroyed, so leftovers from an earlier run cannot show up as
// extra adapters.
class NetSysfs {
 public:
  NetSysfs() : root_(fs::temp_directory_path() / ("kavrel-net-" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "devices/pci0");
  }
  ~NetSysfs() { fs::remove_all(root_); }

  // An interface with its Linux type, hardware address and index; `device` adds the link
  // a real adapter has, `wireless` the folder a Wi-Fi adapter has.
  void Add(const std::string& name, int type, const std::string& address, int index, bool device,
           bool wireless = false) {
    const fs::path folder = root_ / "class/net" / name;
    fs::create_directories(folder);
    Write(folder / "type", std::to_string(type) + "\n");
    Write(folder / "address", address + "\n");
    Write(folder / "ifindex", std::to_string(index) + "\n");
    // The link's target, devices/pci0, is created in the constructor, so the link always points at
    // an existing folder.
    if (device) fs::create_directory_symlink(root_ / "devices/pci0", folder / "device");
    if (wireless) fs::create_directories(folder / "wireless");
  }
  const fs::path& Root() const { return root_; }

 private:
  static void Write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
  fs::path root_;
};

// Linear search by name that returns nullptr when no adapter matches, so callers assert on the
// result before dereferencing it.
const NetAdapterFacts* Find(const std::vector<NetAdapterFacts>& adapters, const std::string& name) {
  for (const NetAdapterFacts& a : adapters)
    if (a.name == name) return &a;
  return nullptr;
}

// Linux type 1 is expected to read as Ethernet with a device link, as IEEE 802.11 when a wireless
// folder is also present, and as other without a link. Types 772 and 512 are expected to read as
// loopback and PPP.
TEST(AdaptersInfo, KindsComeFromTheLinuxTypeAndLinks) {
  NetSysfs sysfs;
  sysfs.Add("lo", 772, "00:00:00:00:00:00", 1, false);
  sysfs.Add("enp3s0", 1, "02:fc:00:00:00:01", 2, true);
  sysfs.Add("wlp2s0", 1, "a4:5e:60:12:34:56", 3, true, true);
  // An empty address file must give a zero-length hardware address, not six zero bytes.
  sysfs.Add("ppp0", 512, "", 4, false);
  sysfs.Add("ifb0", 1, "b2:69:ae:2e:f6:22", 5, false);  // virtual: no device link
  const struct {
    const char* name;
    UINT type;
    std::size_t addressLength;
  } cases[] = {
      {"lo", MIB_IF_TYPE_LOOPBACK, 6}, {"enp3s0", MIB_IF_TYPE_ETHERNET, 6}, {"wlp2s0", IF_TYPE_IEEE80211, 6},
      {"ppp0", MIB_IF_TYPE_PPP, 0},    {"ifb0", MIB_IF_TYPE_OTHER, 6},
  };
  // Both the address map and the gateway map are empty, so no adapter has IP data here.
  const std::vector<NetAdapterFacts> adapters = ReadNetAdapters(sysfs.Root(), {}, {});
  ASSERT_EQ(adapters.size(), 5u);
  // lo has ifindex 1, the lowest of the five, so it must come first.
  EXPECT_EQ(adapters.front().name, "lo");  // index order
  for (const auto& c : cases) {
    const NetAdapterFacts* a = Find(adapters, c.name);
    ASSERT_NE(a, nullptr) << c.name;
    EXPECT_EQ(a->type, c.type) << c.name;
    EXPECT_EQ(a->hardwareAddress.size(), c.addressLength) << c.name;
  }
  // The colon text is parsed byte by byte: "02:fc:00:00:00:01" becomes 0x02 0xfc 0 0 0 1.
  EXPECT_EQ(Find(adapters, "enp3s0")->hardwareAddress, (std::vector<BYTE>{0x02, 0xfc, 0, 0, 0, 1}));
}

TEST(AdaptersInfo, BufferProtocolFollowsWindows) {
  NetSysfs sysfs;
  sysfs.Add("enp3s0", 1, "02:fc:00:00:00:01", 2, true);
  sysfs.Add("enp4s0", 1, "02:fc:00:00:00:02", 3, true);
  const std::vector<NetAdapterFacts> adapters = ReadNetAdapters(
      sysfs.Root(), {{"enp3s0", {"192.0.2.2", "255.255.255.0"}}, {"enp3s0", {"198.51.100.7", "255.255.0.0"}}},
      {{"enp3s0", "192.0.2.1"}});

  // A null size pointer is refused even when the buffer is also null.
  EXPECT_EQ(WriteAdaptersInfo(adapters, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  ULONG size = 0;
  EXPECT_EQ(WriteAdaptersInfo({}, nullptr, &size), ERROR_NO_DATA);

  // One record's room is too little: the size needed comes back, the buffer stays as it was.
  std::vector<IP_ADAPTER_INFO> one(1);
  // The marker byte fills the buffer, so the check below can see whether the failed call wrote
  // into it.
  std::memset(one.data(), 0x5A, sizeof(IP_ADAPTER_INFO));
  size = sizeof(IP_ADAPTER_INFO);
  ASSERT_EQ(WriteAdaptersInfo(adapters, one.data(), &size), ERROR_BUFFER_OVERFLOW);
  // The size needed is two records plus one IP_ADDR_STRING. The first address of enp3s0 sits
  // inside its record's IpAddressList, and only the second one needs extra room.
  EXPECT_EQ(size, 2 * sizeof(IP_ADAPTER_INFO) + sizeof(IP_ADDR_STRING));
  EXPECT_EQ(reinterpret_cast<const BYTE*>(one.data())[0], 0x5A);
  ULONG probe = 0;
  // A null buffer with size 0 is the usual probe, and it must report the same size.
  EXPECT_EQ(WriteAdaptersInfo(adapters, nullptr, &probe), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(probe, size);

  std::vector<BYTE> buffer(size);
  auto* list = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
  ASSERT_EQ(WriteAdaptersInfo(adapters, list, &size), ERROR_SUCCESS);
  ASSERT_NE(list->Next, nullptr);
  EXPECT_EQ(list->Next->Next, nullptr);
  EXPECT_STREQ(list->AdapterName, "enp3s0");
  EXPECT_EQ(list->Type, MIB_IF_TYPE_ETHERNET);
  EXPECT_EQ(list->AddressLength, 6u);
  EXPECT_EQ(list->Address[5], 1);
  EXPECT_STREQ(list->IpAddressList.IpAddress.String, "192.0.2.2");
  EXPECT_STREQ(list->IpAddressList.IpMask.String, "255.255.255.0");
  ASSERT_NE(list->IpAddressList.Next, nullptr);  // the second address, after the records
  EXPECT_STREQ(list->IpAddressList.Next->IpAddress.String, "198.51.100.7");
  EXPECT_EQ(list->IpAddressList.Next->Next, nullptr);
  EXPECT_STREQ(list->GatewayList.IpAddress.String, "192.0.2.1");
  // Without an address: 0.0.0.0, as Windows lists a disconnected adapter.
  EXPECT_STREQ(list->Next->IpAddressList.IpAddress.String, "0.0.0.0");
  EXPECT_EQ(list->Next->IpAddressList.Next, nullptr);
  EXPECT_STREQ(list->Next->GatewayList.IpAddress.String, "0.0.0.0");
}

TEST(AdaptersInfo, ThisMachineListsItsEthernetAdapter) {
  std::string mac;
  std::ifstream("/sys/class/net/eth0/address") >> mac;
  if (mac.empty() || !fs::exists("/sys/class/net/eth0/device")) GTEST_SKIP() << "no eth0 with a device here";
  ULONG size = 0;
  // Two-call pattern: learn the size, then fill a buffer of exactly that size.
  ASSERT_EQ(GetAdaptersInfo(nullptr, &size), ERROR_BUFFER_OVERFLOW);
  std::vector<BYTE> buffer(size);
  auto* list = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
  ASSERT_EQ(GetAdaptersInfo(list, &size), ERROR_SUCCESS);
  bool found = false;
  for (const IP_ADAPTER_INFO* a = list; a; a = a->Next) {
    if (std::string(a->AdapterName) != "eth0") continue;
    found = true;
    EXPECT_EQ(a->Type, MIB_IF_TYPE_ETHERNET);
    // 18 chars: six two-digit hex pairs and five colons make 17, plus the terminator.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", a->Address[0], a->Address[1], a->Address[2],
                  a->Address[3], a->Address[4], a->Address[5]);
    // %02x prints lower-case hex, matching the lower-case text sysfs gives for the address.
    EXPECT_EQ(text, mac);
  }
  EXPECT_TRUE(found);
}

}  // namespace
