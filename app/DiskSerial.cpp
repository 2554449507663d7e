/*
 * Finds a disk serial number by asking the drives through four IOCTL methods. ReadDiskSerial runs
 * the methods in a fixed order, each over its own list of probes, and returns the first answer
 * that SerialQualifies accepts. The SMART and miniport methods read the serial out of an ATA
 * identify block with IdentifyBlockSerial; the storage query decodes its descriptor text with
 * DecodeStorageSerial. Every device is opened through Handle, which closes it on scope exit.
 */
#include "app/DiskSerial.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/kernel/DeviceIoControl.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Trace.h"
#include "platform/kernel/VersionProfile.h"
#include "platform/storage/StorageDevices.h"

namespace Kavrel {
namespace {

using namespace Platform;

// Methods 1, 3 and 4 probe drive numbers 0 to 15; the miniport method gets twice as many probes,
// two targets for each of 16 ports.
constexpr int kDrives = 16;
constexpr DWORD kIdentifyAnswer = 528;         // SENDCMDOUTPARAMS header + 512
constexpr DWORD kSecondFormAnswer = 545;       // sizeof(SENDCMDOUTPARAMS) + 512
constexpr DWORD kMiniportIn = 61;              // SRB_IO_CONTROL + SENDCMDINPARAMS
constexpr DWORD kMiniportOut = 558;
constexpr DWORD kStorageAnswer = 10000;

// ASCII-only tests that do not depend on the C locale.
bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsPrintable(unsigned char c) { return c >= 0x20 && c < 0x7F; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// A blank counts as the digit 0, so "4 " decodes to 0x40; any other non-hex character gives -1,
// which stops decoding.
int HexValue(char c) {
  if (c == ' ') return 0;
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A handle that closes itself.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // CreateFileA reports failure as INVALID_HANDLE_VALUE; a null handle is treated as invalid as
  // well, and neither is ever closed.
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// The 32-byte name holds the longest name used here, "\\.\PhysicalDrive15", or "\\.\Scsi15:".
HANDLE OpenDevice(const char* format, int number, DWORD access, DWORD share) {
  char name[32];
  std::snprintf(name, sizeof name, format, number);
  return CreateFileA(name, access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

SENDCMDINPARAMS IdentifyCommand(BYTE command) {
  SENDCMDINPARAMS in{};
  in.irDriveRegs.bCommandReg = command;
  return in;
}

// Method 1: SMART identify after SMART_GET_VERSION, with the drive's registers set.
std::string SmartSerial(int drive) {
  const Handle device(OpenDevice("\\\\.\\PhysicalDrive%d", drive, GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE));
  if (!device.valid()) return {};
  GETVERSIONINPARAMS version{};
  DWORD returned = 0;
  if (!DeviceIoControl(device.get(), SMART_GET_VERSION, nullptr, 0, &version, sizeof version, &returned, nullptr) ||
      version.bIDEDeviceMap == 0)
    return {};
  // Bit 4 of the device map, shifted by the drive number, chooses the ATAPI identify command over
  // the ATA one.
  const bool packetDevice = ((version.bIDEDeviceMap >> drive) & 0x10) != 0;
  SENDCMDINPARAMS in = IdentifyCommand(packetDevice ? ATAPI_ID_CMD : ID_CMD);
  in.cBufferSize = IDENTIFY_BUFFER_SIZE;
  in.irDriveRegs.bSectorCountReg = 1;
  // The drive number's parity picks the drive/head value: odd drives get 0xB0, even drives 0xA0.
  in.irDriveRegs.bDriveHeadReg = (drive & 1) ? 0xB0 : 0xA0;
  in.bDriveNumber = static_cast<BYTE>(drive);
  std::vector<BYTE> out(kIdentifyAnswer);
  if (!DeviceIoControl(device.get(), SMART_RCV_DRIVE_DATA, &in, sizeof in - 1, out.data(), kIdentifyAnswer, &returned,
                       nullptr))
    return {};
  // The identify block starts right after the SENDCMDOUTPARAMS header in the answer.
  return IdentifyBlockSerial(out.data() + kSendCmdOutHeader);
}

// Method 2: the SCSI port's miniport identify; port p holds drives 2p and 2p + 1.
std::string ScsiMiniportSerial(int port, int target) {
  const Handle device(OpenDevice("\\\\.\\Scsi%d:", port, GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE));
  if (!device.valid()) return {};
  std::array<BYTE, kMiniportOut> buffer{};
  SRB_IO_CONTROL control{};
  control.HeaderLength = 29;
  std::memcpy(control.Signature, "SCSIDISK", 8);
  control.Timeout = 10000;
  control.ControlCode = IOCTL_SCSI_MINIPORT_IDENTIFY;
  control.Length = 529;
  SENDCMDINPARAMS in = IdentifyCommand(ID_CMD);
  in.bDriveNumber = static_cast<BYTE>(target);
  std::memcpy(buffer.data(), &control, sizeof control);
  std::memcpy(buffer.data() + sizeof control, &in, sizeof in);
  DWORD returned = 0;
  if (!DeviceIoControl(device.get(), IOCTL_SCSI_MINIPORT, buffer.data(), kMiniportIn, buffer.data(), kMiniportOut,
                       &returned, nullptr))
    return {};
  // The answer reuses the request buffer: the SRB_IO_CONTROL header, then the SENDCMDOUTPARAMS
  // header, then the identify block.
  const BYTE* block = buffer.data() + sizeof control + kSendCmdOutHeader;
  bool hasModel = false;
  // Bytes 54 to 93 are the ATA model number field; when it is all zeros or blanks, no drive
  // answered at this target and the result is empty.
  for (int i = 54; i < 94; ++i) hasModel = hasModel || (block[i] != 0 && block[i] != ' ');
  return hasModel ? IdentifyBlockSerial(block) : std::string();
}

// Method 3: the storage stack's device descriptor, which needs no rights.
std::string StorageQuerySerial(int drive) {
  const Handle device(OpenDevice("\\\\.\\PhysicalDrive%d", drive, 0, FILE_SHARE_READ | FILE_SHARE_WRITE));
  if (!device.valid()) return {};
  STORAGE_PROPERTY_QUERY query{StorageDeviceProperty, PropertyStandardQuery, {0}};
  std::vector<BYTE> out(kStorageAnswer);
  DWORD returned = 0;
  if (!DeviceIoControl(device.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, out.data(), kStorageAnswer,
                       &returned, nullptr) ||
      returned < sizeof(STORAGE_DEVICE_DESCRIPTOR) - 1)
    return {};
  STORAGE_DEVICE_DESCRIPTOR descriptor{};
  std::memcpy(&descriptor, out.data(), sizeof descriptor);
  const DWORD offset = descriptor.SerialNumberOffset;
  // An offset of 0 means the descriptor has no serial; strnlen stops at the end of the returned
  // bytes if no NUL comes first.
  if (offset == 0 || offset >= returned) return {};
  const char* text = reinterpret_cast<const char*>(out.data() + offset);
  const std::string raw(text, strnlen(text, returned - offset));
  const WindowsVersionProfile version = CurrentVersionProfile();
  // Windows 7 is version 6.1, so 6.1 and lower swap pairs, while 6.2 and higher do not.
  const bool windows7OrEarlier = version.major < 6 || (version.major == 6 && version.minor <= 1);
  return DecodeStorageSerial(raw, windows7OrEarlier);
}

// Method 4: SMART identify with only the command set, on a handle that shares deletion.
std::string SmartSecondFormSerial(int drive) {
  const Handle device(OpenDevice("\\\\.\\PhysicalDrive%d", drive, GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  if (!device.valid()) return {};
  GETVERSIONINPARAMS version{};
  DWORD returned = 0;
  if (!DeviceIoControl(device.get(), SMART_GET_VERSION, nullptr, 0, &version, sizeof version, &returned, nullptr))
    return {};
  SENDCMDINPARAMS in = IdentifyCommand(ID_CMD);
  std::vector<BYTE> out(kSecondFormAnswer);
  if (!DeviceIoControl(device.get(), SMART_RCV_DRIVE_DATA, &in, sizeof in, out.data(), kSecondFormAnswer, &returned,
                       nullptr))
    return {};
  return IdentifyBlockSerial(out.data() + kSendCmdOutHeader);
}

}  // namespace

// Each 16-bit word is stored low byte first, so byte 2w+1 comes before byte 2w; the bytes 'Z','W'
// give "WZ". The 20 bytes cover words 10 to 19, and leading blanks survive until the caller trims.
std::string IdentifyBlockSerial(const BYTE* block) {
  std::string serial;
  for (int word = 10; word <= 19; ++word) {
    serial.push_back(static_cast<char>(block[word * 2 + 1]));
    serial.push_back(static_cast<char>(block[word * 2]));
  }
  while (!serial.empty() && (serial.back() == ' ' || serial.back() == '\0')) serial.pop_back();
  return serial;
}

bool SerialQualifies(std::string_view serial) {
  // IdentifyBlockSerial drops trailing blanks, so a twentieth character exists only when all 20
  // bytes are used; "   1234567890ABCDEFG" (three leading blanks) qualifies through its last
  // character.
  return (!serial.empty() && IsAlnum(serial[0])) || (serial.size() >= 20 && IsAlnum(serial[19]));
}

std::string DecodeStorageSerial(std::string_view raw, bool swapPairs) {
  std::string text;
  // Empty or odd-length text is never taken as hex pairs and goes straight to the printable check.
  bool decoded = !raw.empty() && raw.size() % 2 == 0;
  for (std::size_t i = 0; decoded && i < raw.size(); i += 2) {
    const int high = HexValue(raw[i]);
    const int low = HexValue(raw[i + 1]);
    const unsigned char c = static_cast<unsigned char>(high * 16 + low);
    // A failing pair is still pushed, but the text is replaced below, so only a fully decoded text
    // survives. For example, "3457" decodes to "4W".
    decoded = high >= 0 && low >= 0 && IsPrintable(c);
    text.push_back(static_cast<char>(c));
  }
  if (!decoded) {
    const bool printable = !raw.empty() && std::all_of(raw.begin(), raw.end(), [](char c) {
      return IsPrintable(static_cast<unsigned char>(c));
    });
    // Text with any non-printable byte gives an empty serial.
    text = printable ? std::string(raw) : std::string();
  }
  if (swapPairs)
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) std::swap(text[i], text[i + 1]);
  return Trim(text);
}

std::string ReadDiskSerial() {
  // Each method is a list of probes; the miniport's walks ports, two drives each.
  const std::function<std::string(int)> methods[] = {
      SmartSerial,
      [](int probe) { return ScsiMiniportSerial(probe / 2, probe % 2); },
      StorageQuerySerial,
      SmartSecondFormSerial,
  };
  // Probe counts per method, in the order of methods; miniport probe p asks port p / 2, target p %
  // 2.
  const int probes[] = {kDrives, kDrives * 2, kDrives, kDrives};
  for (int m = 0; m < 4; ++m) {
    for (int probe = 0; probe < probes[m]; ++probe) {
      const std::string serial = methods[m](probe);
      if (SerialQualifies(serial)) {
        KAVREL_TRACE(app, "disk serial from method %d, probe %d", m + 1, probe);
        // Trimmed again because a serial can qualify through its twentieth character while it
        // still has leading blanks.
        return Trim(serial);
      }
    }
  }
  return {};
}

}  // namespace Kavrel
