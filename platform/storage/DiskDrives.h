// The computer's fixed disks as the storage stack numbers them ("\\.\PhysicalDrive<n>"),
// with what Linux tells of each: the drive's own identify data where the kernel lets us
// ask it (ATA IDENTIFY DEVICE through SG_IO, else HDIO_GET_IDENTITY, on /dev/<disk>;
// both need rights and fail cleanly without them), and its serial number from udev's
// database (ID_SERIAL_SHORT) or sysfs (serial, device/serial, device/vpd_pg80).
//
// Drives are the real disks of <root>/sys/block in (major, minor) order, so the numbers
// stay the same from call to call; loop, ram, zram, dm-, md, sr and nbd devices are not
// disks. The root is KAVREL_HARDWARE_ROOT when set (a fixture tree with sys/, dev/ and
// run/udev/data/), else "/".
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

struct DiskDrive {
  std::string name;  // "sda", "vda", "nvme0n1"
  unsigned major = 0;
  unsigned minor = 0;
};

// The 256 words of an ATA identify block, as the drive sends them (little-endian words).
using IdentifyBlock = std::array<BYTE, 512>;

std::filesystem::path HardwareRoot();

std::vector<DiskDrive> ListDiskDrives(const std::filesystem::path& root);

// The identify data the drive itself gives, if any.
std::optional<IdentifyBlock> ReadIdentifyData(const std::filesystem::path& root, const DiskDrive& drive);

// The serial number the system keeps for the drive (udev, then sysfs); empty when none.
std::string StoredDiskSerial(const std::filesystem::path& root, const DiskDrive& drive);

// Vendor, model and revision texts of sysfs (device/vendor, device/model, device/rev).
struct DiskDescription {
  std::string vendor;
  std::string product;
  std::string revision;
};
DiskDescription DescribeDisk(const std::filesystem::path& root, const DiskDrive& drive);

// Whether this process may open the drive's device node for reading and writing.
bool MayOpenForReadWrite(const std::filesystem::path& root, const DiskDrive& drive);

}  // namespace Kavrel::Platform
