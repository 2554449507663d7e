/*
 * Finds the machine's disks under a hardware root (real or a fixture tree) and reads what each one
 * tells about itself. ListDiskDrives keeps the sysfs block entries whose names are not
 * virtual-device prefixes, reads their major and minor numbers and sorts them, which fixes each
 * drive's index. ReadIdentifyData opens the device node and asks the drive for its ATA identify
 * block, first through an SG_IO pass-through and then through HDIO_GET_IDENTITY. StoredDiskSerial
 * and DescribeDisk only read text files: the udev database, then sysfs attributes and the VPD page
 * 0x80 file.
 */
#include <fcntl.h>
#include <linux/hdreg.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/kernel/HostFiles.h"
#include "platform/kernel/Trace.h"
#include "platform/storage/DiskDrives.h"

namespace Kavrel::Platform {
namespace fs = std::filesystem;
namespace {

constexpr const char* kNotDisks[] = {"loop", "ram", "zram", "dm-", "md", "sr", "nbd"};

bool IsDiskName(const std::string& name) {
  if (name.empty() || name.front() == '.') return false;
  // A prefix test, so "md0" and "dm-1" are both excluded. A name such as "sda" passes.
  return std::none_of(std::begin(kNotDisks), std::end(kNotDisks),
                      [&](const char* prefix) { return name.rfind(prefix, 0) == 0; });
}

// An owned descriptor that closes itself.
class Fd {
 public:
  // Takes ownership; a negative value means there is nothing to close.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Copying is deleted so one descriptor is never closed twice.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// ATA PASS-THROUGH (16) with IDENTIFY DEVICE, PIO data-in of one sector.
bool IdentifyThroughSgIo(int fd, IdentifyBlock* block) {
  unsigned char cdb[16] = {0x85, 4 << 1, 0x0E};
  cdb[6] = 1;      // sector count
  cdb[14] = 0xEC;  // IDENTIFY DEVICE
  unsigned char sense[32] = {};
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.cmdp = cdb;
  io.cmd_len = sizeof cdb;
  // The data phase writes straight into the 512-byte block.
  io.dxferp = block->data();
  io.dxfer_len = static_cast<unsigned>(block->size());
  io.dxfer_direction = SG_DXFER_FROM_DEV;
  io.sbp = sense;
  io.mx_sb_len = sizeof sense;
  // In milliseconds.
  io.timeout = 10000;
  // Fails, for example, without the rights to send commands or on a node that does not take SG_IO.
  if (::ioctl(fd, SG_IO, &io) != 0) return false;
  // Any error status or a short transfer (nonzero resid) counts as failure, so a partly filled
  // block is never reported as read.
  return io.status == 0 && io.host_status == 0 && io.driver_status == 0 && io.resid == 0;
}

bool IdentifyThroughHdio(int fd, IdentifyBlock* block) {
  // Needs no length; the kernel fills the block's 512 bytes.
  return ::ioctl(fd, HDIO_GET_IDENTITY, block->data()) == 0;
}

std::string UdevSerial(const fs::path& root, const DiskDrive& drive) {
  // For example, major 8 and minor 0 give "run/udev/data/b8:0".
  const fs::path data = root / "run/udev/data" / ("b" + std::to_string(drive.major) + ":" + std::to_string(drive.minor));
  std::istringstream lines(ReadHostFile(data, 65536));
  std::string line;
  constexpr std::string_view kKey = "E:ID_SERIAL_SHORT=";
  // Only the first line that starts with the key counts.
  while (std::getline(lines, line))
    if (line.rfind(kKey, 0) == 0) return TrimBlanks(line.substr(kKey.size()));
  return {};
}

// The unit serial number page (0x80): a four-byte header whose last byte is the length.
std::string VpdSerial(const fs::path& file) {
  const std::string page = ReadHostFile(file, 512);
  // The second byte is the page code. A page that is too short or carries another code yields no
  // serial.
  if (page.size() < 4 || static_cast<unsigned char>(page[1]) != 0x80) return {};
  const std::size_t length = static_cast<unsigned char>(page[3]);
  // substr stops at the end of the page. For example, a 10-byte page that declares 20 bytes gives
  // its 6 remaining bytes.
  return TrimBlanks(page.substr(4, length));
}

}  // namespace

fs::path HardwareRoot() {
  const char* root = std::getenv("KAVREL_HARDWARE_ROOT");
  // An empty variable counts as unset.
  return root && *root ? fs::path(root) : fs::path("/");
}

std::vector<DiskDrive> ListDiskDrives(const fs::path& root) {
  std::vector<DiskDrive> drives;
  std::error_code ec;
  // The error code makes a missing directory give an empty list instead of throwing.
  for (const fs::directory_entry& entry : fs::directory_iterator(root / "sys/block", ec)) {
    DiskDrive drive;
    drive.name = entry.path().filename().string();
    if (!IsDiskName(drive.name)) continue;
    // The "dev" attribute reads like "8:0".
    const std::string dev = TrimBlanks(ReadHostFile(entry.path() / "dev", 64));
    // Entries whose dev text does not parse are skipped.
    if (std::sscanf(dev.c_str(), "%u:%u", &drive.major, &drive.minor) != 2) continue;
    drives.push_back(drive);
  }
  // For example, sda 8:0, sdb 8:16 and nvme0n1 259:0 become drives 0, 1 and 2, whatever order the
  // directory lists them in.
  std::sort(drives.begin(), drives.end(), [](const DiskDrive& a, const DiskDrive& b) {
    return a.major != b.major ? a.major < b.major : a.minor < b.minor;
  });
  return drives;
}

std::optional<IdentifyBlock> ReadIdentifyData(const fs::path& root, const DiskDrive& drive) {
  // Opened read-only; the descriptor closes on every return path.
  const Fd fd(::open((root / "dev" / drive.name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  IdentifyBlock block{};
  // HDIO_GET_IDENTITY is tried only when SG_IO fails.
  if (IdentifyThroughSgIo(fd.get(), &block) || IdentifyThroughHdio(fd.get(), &block)) return block;
  KAVREL_TRACE(system, "%s gives no identify data", drive.name.c_str());
  return std::nullopt;
}

std::string StoredDiskSerial(const fs::path& root, const DiskDrive& drive) {
  // udev's value wins; sysfs is consulted only when udev has none.
  if (std::string serial = UdevSerial(root, drive); !serial.empty()) return serial;
  const fs::path block = root / "sys/block" / drive.name;
  // The first non-blank attribute wins; the VPD page is the last resort.
  for (const char* attribute : {"serial", "device/serial"})
    if (std::string serial = TrimBlanks(ReadHostFile(block / attribute, 256)); !serial.empty()) return serial;
  return VpdSerial(block / "device/vpd_pg80");
}

DiskDescription DescribeDisk(const fs::path& root, const DiskDrive& drive) {
  const fs::path device = root / "sys/block" / drive.name / "device";
  return {TrimBlanks(ReadHostFile(device / "vendor", 256)), TrimBlanks(ReadHostFile(device / "model", 256)),
          TrimBlanks(ReadHostFile(device / "rev", 256))};
}

bool MayOpenForReadWrite(const fs::path& root, const DiskDrive& drive) {
  // Checks the device node itself under the root, for both read and write.
  return ::access((root / "dev" / drive.name).c_str(), R_OK | W_OK) == 0;
}

}  // namespace Kavrel::Platform
