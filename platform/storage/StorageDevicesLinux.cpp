/*
 * Carries out CreateFileW for "\\.\PhysicalDrive<n>" and "\\.\Scsi<p>:" on top of DiskDrives.h,
 * and the device requests those handles take. OpenStorageDevice lists the disks again on each
 * open, maps the number to a drive (or to a pair of drives for a port), checks read/write rights
 * on the node when access is asked for, and registers a device object with AddHandle. A
 * PhysicalDriveObject answers the SMART version and identify requests from identify data it reads
 * at most once, and the property query from sysfs and udev texts built fresh on each call. A
 * ScsiPortObject answers only the miniport identify request and reads the drive on each call.
 * Every failure sets the last error and returns FALSE_.
 */
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/kernel/DeviceIoControl.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/kernel/VersionProfile.h"
#include "platform/storage/DiskDrives.h"
#include "platform/storage/StorageDevices.h"

namespace Kavrel::Platform {
namespace fs = std::filesystem;
namespace {

// 16 header bytes plus the 512-byte block: 528 bytes.
constexpr DWORD kIdentifyAnswerSize = kSendCmdOutHeader + IDENTIFY_BUFFER_SIZE;
// The fixed part of SENDCMDINPARAMS, which is all the requests read from it.
constexpr DWORD kSendCmdInSizeWithoutBuffer = offsetof(SENDCMDINPARAMS, bBuffer);

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE_;
}

// The number after a device-name prefix, e.g. 3 in "PhysicalDrive3"; -1 when malformed.
int NumberAfter(const std::string& name, std::string_view prefix, std::string_view suffix) {
  // At least one digit must lie between the prefix and the suffix. Only the prefix is compared
  // without regard to case.
  if (name.size() <= prefix.size() + suffix.size() || !EqualsNoCase(name.substr(0, prefix.size()), prefix) ||
      !name.ends_with(suffix))
    return -1;
  const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // At most three digits, so stoi cannot overflow. "PhysicalDrive0012" gives -1, "Scsi1:" gives 1.
  if (digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  return std::stoi(digits);
}

// An open that asks for none of these rights gets a handle without a check on the device node.
bool AsksForAccess(DWORD access) { return (access & (GENERIC_READ | GENERIC_WRITE | GENERIC_ALL)) != 0; }

// The identify answer of SMART_RCV_DRIVE_DATA and the miniport: a SENDCMDOUTPARAMS
// header followed by the block.
void WriteIdentifyAnswer(BYTE* out, const IdentifyBlock& block) {
  // Only cBufferSize is set; the zeroed DriverStatus reports no error.
  SENDCMDOUTPARAMS header{};
  header.cBufferSize = IDENTIFY_BUFFER_SIZE;
  std::memcpy(out, &header, kSendCmdOutHeader);
  // Callers have checked that `out` holds kIdentifyAnswerSize bytes.
  std::memcpy(out + kSendCmdOutHeader, block.data(), block.size());
}

// The bus type is chosen from the name. Only "sd" disks look at their sysfs device path: one
// through an "/ata" node is SATA, anything else (an unresolved path included) is SCSI.
DWORD BusTypeOf(const fs::path& root, const DiskDrive& drive) {
  if (drive.name.starts_with("nvme")) return BusTypeNvme;
  if (drive.name.starts_with("hd")) return BusTypeAta;
  if (!drive.name.starts_with("sd")) return BusTypeUnknown;
  std::error_code ec;
  const std::string device = fs::canonical(root / "sys/block" / drive.name / "device", ec).string();
  return device.find("/ata") != std::string::npos ? BusTypeSata : BusTypeScsi;
}

// Windows 7 and earlier hand an ATA serial over in the identify block's byte order.
std::string SerialAsReported(std::string serial) {
  const WindowsVersionProfile version = CurrentVersionProfile();
  // Profiles above 6.1 get the serial unchanged.
  if (version.major > 6 || (version.major == 6 && version.minor > 1)) return serial;
  // Odd lengths get a trailing blank so every character has a partner. For example, "ABC" becomes
  // "ABC " and then "BA C".
  if (serial.size() % 2 != 0) serial.push_back(' ');
  for (std::size_t i = 0; i + 1 < serial.size(); i += 2) std::swap(serial[i], serial[i + 1]);
  return serial;
}

std::string DeviceDescriptor(const fs::path& root, const DiskDrive& drive) {
  const DiskDescription description = DescribeDisk(root, drive);
  const std::string serial = StoredDiskSerial(root, drive);
  STORAGE_DEVICE_DESCRIPTOR head{};
  head.Version = sizeof(STORAGE_DEVICE_DESCRIPTOR);
  head.BusType = BusTypeOf(root, drive);
  std::string strings;
  // Offsets count from the descriptor's start, and 0 means the text is absent. For example, vendor
  // "ATA" lands at sizeof head, and the next text at sizeof head + 4, after its terminating zero.
  const auto place = [&](const std::string& text) -> DWORD {
    if (text.empty()) return 0;
    const DWORD offset = static_cast<DWORD>(sizeof head + strings.size());
    strings += text;
    strings.push_back('\0');
    return offset;
  };
  head.VendorIdOffset = place(description.vendor);
  head.ProductIdOffset = place(description.product);
  head.ProductRevisionOffset = place(description.revision);
  // An empty serial stays empty, so its offset is 0.
  head.SerialNumberOffset = place(serial.empty() ? serial : SerialAsReported(serial));
  // Covers the header and the strings, so a caller with a short buffer learns the size it needs.
  head.Size = static_cast<DWORD>(sizeof head + strings.size());
  std::string blob(reinterpret_cast<const char*>(&head), sizeof head);
  return blob + strings;
}

class PhysicalDriveObject : public DeviceObject {
 public:
  // `withAccess` records whether the open asked for read or write rights; only the SMART requests
  // demand it.
  PhysicalDriveObject(fs::path root, DiskDrive drive, int number, bool withAccess)
      : root_(std::move(root)), drive_(std::move(drive)), number_(number), withAccess_(withAccess) {}

  BOOL IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
    switch (code) {
      case SMART_GET_VERSION:
        return SmartVersion(out, outSize, returned);
      case SMART_RCV_DRIVE_DATA:
        return SmartIdentify(in, inSize, out, outSize, returned);
      case IOCTL_STORAGE_QUERY_PROPERTY:
        return QueryProperty(in, inSize, out, outSize, returned);
      default:
        return Fail(ERROR_INVALID_FUNCTION);
    }
  }

 private:
  BOOL SmartVersion(void* out, DWORD outSize, DWORD* returned) {
    // The property query needs no rights, but the SMART requests do.
    if (!withAccess_) return Fail(ERROR_ACCESS_DENIED);
    if (out == nullptr || outSize < sizeof(GETVERSIONINPARAMS)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    // The version is reported only for a drive that gives identify data, so a drive without it
    // already fails here.
    if (!Identify()) return Fail(ERROR_NOT_SUPPORTED);
    GETVERSIONINPARAMS version{};
    version.bVersion = 1;
    version.bRevision = 1;
    // One bit per drive number modulo 4. For example, drive 5 gives 5 & 3 = 1 and the map 0x02.
    version.bIDEDeviceMap = static_cast<BYTE>(1u << (number_ & 3));
    version.fCapabilities = CAP_ATA_ID_CMD | CAP_SMART_CMD;
    std::memcpy(out, &version, sizeof version);
    *returned = sizeof version;
    return TRUE_;
  }

  BOOL SmartIdentify(const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
    if (!withAccess_) return Fail(ERROR_ACCESS_DENIED);
    // Only the fixed part of the input is needed; its buffer byte is never read.
    if (in == nullptr || inSize < kSendCmdInSizeWithoutBuffer) return Fail(ERROR_INVALID_PARAMETER);
    if (out == nullptr || outSize < kIdentifyAnswerSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
    SENDCMDINPARAMS command{};
    std::memcpy(&command, in, kSendCmdInSizeWithoutBuffer);
    // Other ATA commands are refused, not passed on.
    if (command.irDriveRegs.bCommandReg != ID_CMD && command.irDriveRegs.bCommandReg != ATAPI_ID_CMD)
      return Fail(ERROR_INVALID_PARAMETER);
    const std::optional<IdentifyBlock>& block = Identify();
    if (!block) return Fail(ERROR_NOT_SUPPORTED);
    // Clears the whole answer, so the bytes after the header are zero in both outcomes below.
    std::memset(out, 0, kIdentifyAnswerSize);
    if (command.irDriveRegs.bCommandReg == ATAPI_ID_CMD) {
      // A disk is no packet device: the drive aborts the command.
      auto* answer = static_cast<SENDCMDOUTPARAMS*>(out);
      answer->DriverStatus.bDriverError = 1;  // SMART_IDE_ERROR
      answer->DriverStatus.bIDEError = 0x04;  // ABRT
      *returned = kSendCmdOutHeader;
      return TRUE_;
    }
    WriteIdentifyAnswer(static_cast<BYTE*>(out), *block);
    *returned = kIdentifyAnswerSize;
    return TRUE_;
  }

  BOOL QueryProperty(const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
    if (in == nullptr || inSize < offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters))
      return Fail(ERROR_INVALID_PARAMETER);
    STORAGE_PROPERTY_QUERY query{};
    std::memcpy(&query, in, offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters));
    if (query.PropertyId != StorageDeviceProperty || query.QueryType != PropertyStandardQuery)
      return Fail(ERROR_NOT_SUPPORTED);
    // At least Version and Size must fit, which is enough for a caller to learn the full size.
    if (out == nullptr || outSize < 2 * sizeof(DWORD)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    // Built fresh on each call, so it follows the current udev and sysfs texts.
    const std::string descriptor = DeviceDescriptor(root_, drive_);
    // A short buffer receives the beginning, whose Size tells what the whole needs.
    const DWORD copied = std::min<DWORD>(outSize, static_cast<DWORD>(descriptor.size()));
    std::memcpy(out, descriptor.data(), copied);
    *returned = copied;
    return TRUE_;
  }

  // The drive's identify data, read once per handle: asking for the version and then
  // for the data (as callers do) costs one command to the drive.
  const std::optional<IdentifyBlock>& Identify() {
    // Serializes calls on the same handle so the drive is asked once.
    std::lock_guard<std::mutex> lock(identifyLock_);
    // An empty outer optional means "not yet asked"; a stored nullopt records a failure, so a
    // drive that gave nothing is not asked again.
    if (!identify_) identify_ = ReadIdentifyData(root_, drive_);
    return *identify_;
  }

  fs::path root_;
  DiskDrive drive_;
  std::mutex identifyLock_;
  std::optional<std::optional<IdentifyBlock>> identify_;
  // The drive's index among the sorted disks, the n of PhysicalDrive<n>.
  int number_;
  bool withAccess_;
};

class ScsiPortObject : public DeviceObject {
 public:
  ScsiPortObject(fs::path root, std::vector<DiskDrive> targets) : root_(std::move(root)), targets_(std::move(targets)) {}

  BOOL IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
    if (code != IOCTL_SCSI_MINIPORT) return Fail(ERROR_INVALID_FUNCTION);
    // The SRB_IO_CONTROL header followed by the fixed part of SENDCMDINPARAMS: 28 + 32 = 60 bytes
    // in, and 28 + 528 = 556 bytes out.
    constexpr DWORD kIn = sizeof(SRB_IO_CONTROL) + kSendCmdInSizeWithoutBuffer;
    constexpr DWORD kOut = sizeof(SRB_IO_CONTROL) + kIdentifyAnswerSize;
    if (in == nullptr || inSize < kIn) return Fail(ERROR_INVALID_PARAMETER);
    if (out == nullptr || outSize < kOut) return Fail(ERROR_INSUFFICIENT_BUFFER);
    SRB_IO_CONTROL control{};
    std::memcpy(&control, in, sizeof control);
    SENDCMDINPARAMS command{};
    std::memcpy(&command, static_cast<const BYTE*>(in) + sizeof control, kSendCmdInSizeWithoutBuffer);
    // Only the "SCSIDISK" identify request with IDENTIFY DEVICE is accepted.
    if (std::memcmp(control.Signature, "SCSIDISK", 8) != 0 || control.ControlCode != IOCTL_SCSI_MINIPORT_IDENTIFY ||
        command.irDriveRegs.bCommandReg != ID_CMD)
      return Fail(ERROR_INVALID_PARAMETER);
    // The low bit picks the target. For example, drive number 3 gives target 1, which fails when
    // the port holds a single drive.
    const std::size_t target = command.bDriveNumber & 1u;
    if (target >= targets_.size()) return Fail(ERROR_NOT_SUPPORTED);
    // Not cached: each request reads from the drive again.
    const auto block = ReadIdentifyData(root_, targets_[target]);
    if (!block) return Fail(ERROR_NOT_SUPPORTED);
    auto* answer = static_cast<BYTE*>(out);
    std::memset(answer, 0, kOut);
    control.ReturnCode = 0;
    // The request's own header is sent back with a zero return code and the answer's length.
    control.Length = kIdentifyAnswerSize;
    std::memcpy(answer, &control, sizeof control);
    WriteIdentifyAnswer(answer + sizeof control, *block);
    *returned = kOut;
    return TRUE_;
  }

 private:
  fs::path root_;
  std::vector<DiskDrive> targets_;
};

HANDLE Denied(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

HANDLE OpenStorageDevice(WStringView path, DWORD desiredAccess) {
  // Drops the four-character "\\.\" prefix.
  const std::string name = Utf16ToUtf8(path.substr(4));
  const fs::path root = HardwareRoot();
  // Listed on every open, so the numbers follow the disks present now.
  const std::vector<DiskDrive> drives = ListDiskDrives(root);
  const bool access = AsksForAccess(desiredAccess);
  // An empty suffix, so any text after the digits makes the name malformed.
  if (const int number = NumberAfter(name, "PhysicalDrive", ""); number >= 0) {
    if (static_cast<std::size_t>(number) >= drives.size()) return Denied(ERROR_FILE_NOT_FOUND);
    const DiskDrive& drive = drives[static_cast<std::size_t>(number)];
    // Checked on the chosen drive's node only when read or write rights are asked for.
    if (access && !MayOpenForReadWrite(root, drive)) return Denied(ERROR_ACCESS_DENIED);
    KAVREL_TRACE(system, "%s is %s", name.c_str(), drive.name.c_str());
    return AddHandle(std::make_shared<PhysicalDriveObject>(root, drive, number, access));
  }
  if (const int port = NumberAfter(name, "Scsi", ":"); port >= 0) {
    // Port p starts at drive 2p. For example, with three drives, "Scsi1:" gets only drive 2, and
    // "Scsi2:" is not found.
    const std::size_t first = static_cast<std::size_t>(port) * 2;
    if (first >= drives.size()) return Denied(ERROR_FILE_NOT_FOUND);
    std::vector<DiskDrive> targets(drives.begin() + static_cast<std::ptrdiff_t>(first),
                                   drives.begin() + static_cast<std::ptrdiff_t>(std::min(first + 2, drives.size())));
    // The rights check looks at the port's first target.
    if (access && !MayOpenForReadWrite(root, targets.front())) return Denied(ERROR_ACCESS_DENIED);
    return AddHandle(std::make_shared<ScsiPortObject>(root, std::move(targets)));
  }
  // Any other name under this prefix is reported as not found.
  return Denied(ERROR_FILE_NOT_FOUND);
}

}  // namespace Kavrel::Platform
