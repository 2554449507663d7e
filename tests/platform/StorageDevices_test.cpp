// The disk devices of the storage stack on made-up hardware trees (sys/block, dev,
// run/udev/data): numbering, opening with and without rights, the storage query's
// descriptor, identify requests that fail cleanly, and the disk of this real machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel/DeviceIoControl.h"
#include "platform/kernel/File.h"
#include "platform/kernel/VersionProfile.h"
#include "platform/storage/DiskDrives.h"
#include "platform/storage/StorageDevices.h"
#include "support/TempMachine.h"

using namespace Kavrel::Platform;
namespace fs = std::filesystem;

namespace {

// A fake hardware tree in a folder named after the process id. KAVREL_HARDWARE_ROOT points the
// device code at this folder instead of the host's own tree.
class HardwareTree {
 public:
  HardwareTree() : root_(fs::temp_directory_path() / ("kavrel-hw-" + std::to_string(::getpid()))) {
    // Clears anything left by an earlier run that had the same process id.
    fs::remove_all(root_);
    fs::create_directories(root_ / "dev");
    ::setenv("KAVREL_HARDWARE_ROOT", root_.c_str(), 1);
  }
  ~HardwareTree() {
    ::unsetenv("KAVREL_HARDWARE_ROOT");
    fs::remove_all(root_);
  }
  // A block device; `node` gives it a device node this process may open.
  void AddBlock(const std::string& name, const std::string& dev, bool node) {
    fs::create_directories(root_ / "sys/block" / name / "device");
    // The dev file holds the major:minor numbers that decide the drive order.
    Write("sys/block/" + name + "/dev", dev + "\n");
    // The device node is an empty plain file, so it can be opened but nothing answers on it.
    if (node) Write("dev/" + name, "");
  }
  void Write(const std::string& file, const std::string& bytes) {
    fs::create_directories((root_ / file).parent_path());
    std::ofstream(root_ / file, std::ios::binary) << bytes;
  }
  const fs::path& Root() const { return root_; }

 private:
  fs::path root_;
};

std::string Names(const std::vector<DiskDrive>& drives) {
  std::string names;
  for (const DiskDrive& d : drives) names += d.name + " ";
  return names;
}

// The storage query's answer for a drive (no rights needed), or an empty text.
std::string QueryDescriptor(const char* path, DWORD outSize = 10000) {
  // Access 0: the storage query is expected to work without read or write rights.
  HANDLE device = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return {};
  STORAGE_PROPERTY_QUERY query{StorageDeviceProperty, PropertyStandardQuery, {0}};
  // The 'Z' fill shows any bytes the call did not write; the result is then cut to the count
  // actually returned.
  std::string out(outSize, '\x5A');
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(device, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, out.data(), outSize,
                                  &returned, nullptr);
  CloseHandle(device);
  if (!ok) return {};
  out.resize(returned);
  return out;
}

std::string SerialOf(const std::string& descriptor) {
  STORAGE_DEVICE_DESCRIPTOR d{};
  // Only as many bytes as the descriptor has are copied, so a short one leaves the rest of the
  // header zero. A serial offset of 0 means the descriptor has no serial.
  std::memcpy(&d, descriptor.data(), std::min(descriptor.size(), sizeof d));
  return d.SerialNumberOffset ? std::string(descriptor.c_str() + d.SerialNumberOffset) : std::string();
}

TEST(StorageDevices, DrivesAreRealDisksInDeviceNumberOrder) {
  HardwareTree tree;
  tree.AddBlock("sdb", "8:16", true);
  tree.AddBlock("vda", "254:0", false);
  tree.AddBlock("sda", "8:0", true);
  for (const char* other : {"loop0", "ram0", "zram0", "dm-0", "md127", "sr0", "nbd0"}) tree.AddBlock(other, "7:0", true);
  tree.AddBlock("sdc", "garbage", true);
  // Drives sort by device number (8:0, 8:16, 254:0). Loop, RAM, mapper, RAID, optical and network
  // devices are left out even though they have nodes, as is sdc with its unreadable numbers. vda
  // is kept although it has no node.
  EXPECT_EQ(Names(ListDiskDrives(tree.Root())), "sda sdb vda ");
}

TEST(StorageDevices, SerialComesFromUdevThenSysfs) {
  HardwareTree tree;
  tree.AddBlock("sda", "8:0", true);
  tree.AddBlock("sdb", "8:16", true);
  tree.AddBlock("sdc", "8:32", true);
  tree.AddBlock("vda", "254:0", false);
  // udev's data file is named b<major>:<minor>; its ID_SERIAL_SHORT wins over the sysfs serial
  // file written for sda below.
  tree.Write("run/udev/data/b8:0", "S:disk/by-id/x\nE:ID_SERIAL=Maker_Model_WD-1234\nE:ID_SERIAL_SHORT=WD-1234\n");
  tree.Write("sys/block/sda/device/serial", "ignored-when-udev-knows\n");
  // From the VPD page the serial after the four-byte header is taken with its leading spaces
  // trimmed. sdc's serial is trimmed on both sides, and a virtio disk's serial sits directly in
  // its block folder.
  tree.Write("sys/block/sdb/device/vpd_pg80", std::string("\0\x80\0\x08  S3Z9NB", 12));
  tree.Write("sys/block/sdc/device/serial", "  SCSI-77 \n");
  tree.Write("sys/block/vda/serial", "916631517500992");
  const std::vector<DiskDrive> drives = ListDiskDrives(tree.Root());
  ASSERT_EQ(drives.size(), 4u);
  const char* expected[] = {"WD-1234", "S3Z9NB", "SCSI-77", "916631517500992"};
  for (std::size_t i = 0; i < drives.size(); ++i)
    EXPECT_EQ(StoredDiskSerial(tree.Root(), drives[i]), expected[i]) << drives[i].name;
}

TEST(StorageDevices, OpeningFollowsWindowsRights) {
  Kavrel::Test::TempMachine machine;
  HardwareTree tree;
  tree.AddBlock("sda", "8:0", true);
  tree.AddBlock("vda", "254:0", false);  // no node this process may open for writing
  // PhysicalDriveN indexes the ListDiskDrives order, so 0 is sda and 1 is vda. Names match without
  // regard to case, vda opens only without rights because it has no node, and a missing or
  // trailing-garbage number is not found.
  const struct {
    const char* path;
    DWORD access;
    DWORD error;  // ERROR_SUCCESS: opens
  } cases[] = {
      {"\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE, ERROR_SUCCESS},
      {"\\\\.\\physicaldrive1", 0, ERROR_SUCCESS},
      {"\\\\.\\PhysicalDrive1", GENERIC_READ | GENERIC_WRITE, ERROR_ACCESS_DENIED},
      {"\\\\.\\PhysicalDrive2", 0, ERROR_FILE_NOT_FOUND},
      {"\\\\.\\PhysicalDrive", 0, ERROR_FILE_NOT_FOUND},
      {"\\\\.\\PhysicalDrive0x", 0, ERROR_FILE_NOT_FOUND},
      {"\\\\.\\Scsi0:", GENERIC_READ | GENERIC_WRITE, ERROR_SUCCESS},
      {"\\\\.\\Scsi1:", 0, ERROR_FILE_NOT_FOUND},
      {"\\\\.\\Scsi0", 0, ERROR_FILE_NOT_FOUND},
      {"\\\\.\\Tape0", 0, ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    // The last error is cleared first, so a value left by an earlier case cannot pass as this
    // case's error.
    SetLastError(0);
    HANDLE h = CreateFileA(c.path, c.access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (c.error == ERROR_SUCCESS) {
      EXPECT_NE(h, INVALID_HANDLE_VALUE) << c.path;
      CloseHandle(h);
    } else {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.path;
      EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
  }
}

TEST(StorageDevices, StorageQueryDescribesTheDrive) {
  Kavrel::Test::TempMachine machine;
  HardwareTree tree;
  tree.AddBlock("sda", "8:0", true);
  tree.Write("sys/block/sda/device/vendor", "ATA     \n");
  tree.Write("sys/block/sda/device/model", "Maker SSD 860\n");
  tree.Write("sys/block/sda/device/serial", "S3Z9NB0K\n");
  const std::string descriptor = QueryDescriptor("\\\\.\\PhysicalDrive0");
  ASSERT_GE(descriptor.size(), sizeof(STORAGE_DEVICE_DESCRIPTOR));
  STORAGE_DEVICE_DESCRIPTOR d{};
  std::memcpy(&d, descriptor.data(), sizeof d);
  // Size equals the byte count returned. Vendor padding is trimmed, and a missing revision gives
  // offset 0.
  EXPECT_EQ(d.Size, descriptor.size());
  EXPECT_STREQ(descriptor.c_str() + d.VendorIdOffset, "ATA");
  EXPECT_STREQ(descriptor.c_str() + d.ProductIdOffset, "Maker SSD 860");
  EXPECT_EQ(d.ProductRevisionOffset, 0u);
  EXPECT_EQ(SerialOf(descriptor), "S3Z9NB0K");

  // A short buffer gets the beginning, whose Size tells what the whole needs.
  const std::string head = QueryDescriptor("\\\\.\\PhysicalDrive0", 8);
  ASSERT_EQ(head.size(), 8u);
  EXPECT_EQ(static_cast<BYTE>(head[4]), descriptor.size());
  EXPECT_EQ(QueryDescriptor("\\\\.\\PhysicalDrive0", 7), "");

  // Windows 7's storage stack gives an ATA serial in identify order (pairs swapped).
  ASSERT_TRUE(ApplyVersionProfile(*FindVersionPreset("win7-sp1-ultimate-x64")));
  EXPECT_EQ(SerialOf(QueryDescriptor("\\\\.\\PhysicalDrive0")), "3S9ZBNK0");
  tree.Write("sys/block/sda/device/serial", "ABC\n");
  EXPECT_EQ(SerialOf(QueryDescriptor("\\\\.\\PhysicalDrive0")), "BA C");
}

TEST(StorageDevices, IdentifyRequestsFailCleanlyWithoutIdentifyData) {
  Kavrel::Test::TempMachine machine;
  HardwareTree tree;
  tree.AddBlock("sda", "8:0", true);  // its node is a plain file: no drive answers
  HANDLE drive = CreateFileA("\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(drive, INVALID_HANDLE_VALUE);
  GETVERSIONINPARAMS version{};
  std::memset(&version, 0x5A, sizeof version);
  DWORD returned = 7;
  // The request fails without touching the output buffer, which still holds the 0x5A fill.
  EXPECT_FALSE(DeviceIoControl(drive, SMART_GET_VERSION, nullptr, 0, &version, sizeof version, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(version.bIDEDeviceMap, 0x5A);
  SENDCMDINPARAMS in{};
  in.irDriveRegs.bCommandReg = ID_CMD;
  std::vector<BYTE> out(528);
  EXPECT_FALSE(DeviceIoControl(drive, SMART_RCV_DRIVE_DATA, &in, 32, out.data(), 528, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  // A control code the device does not know gives ERROR_INVALID_FUNCTION, not ERROR_NOT_SUPPORTED.
  EXPECT_FALSE(DeviceIoControl(drive, 0x12345, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  CloseHandle(drive);

  // Opened without rights, the SMART requests are refused.
  drive = CreateFileA("\\\\.\\PhysicalDrive0", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_FALSE(DeviceIoControl(drive, SMART_GET_VERSION, nullptr, 0, &version, sizeof version, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(drive);
  // After CloseHandle the same handle value is rejected as invalid.
  EXPECT_FALSE(DeviceIoControl(drive, SMART_GET_VERSION, nullptr, 0, &version, sizeof version, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(StorageDevices, ThisMachinesDiskSerialComesFromSysfs) {
  std::string serial;
  std::ifstream("/sys/block/vda/serial") >> serial;
  // The test runs only where the host has a virtio disk that reports a serial.
  if (serial.empty()) GTEST_SKIP() << "no virtio disk with a serial here";
  Kavrel::Test::TempMachine machine;
  const std::vector<DiskDrive> drives = ListDiskDrives("/");
  std::size_t index = 0;
  while (index < drives.size() && drives[index].name != "vda") ++index;
  ASSERT_LT(index, drives.size());
  // vda's position in the drive list is its PhysicalDrive number.
  const std::string path = "\\\\.\\PhysicalDrive" + std::to_string(index);
  EXPECT_EQ(SerialOf(QueryDescriptor(path.c_str())), serial);
}

}  // namespace
