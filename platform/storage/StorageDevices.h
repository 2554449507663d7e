// The disk and SCSI-port devices of the storage stack: "\\.\PhysicalDrive<n>" and
// "\\.\Scsi<p>:" opened with CreateFileW, and the device requests that read a drive's
// identity. Answers come from this machine's disks (DiskDrives.h):
//  - SMART_GET_VERSION, SMART_RCV_DRIVE_DATA and the SCSI port's IOCTL_SCSI_MINIPORT
//    identify request answer only from the drive's own identify data; a drive that
//    gives none (a virtio disk, a process without rights) answers ERROR_NOT_SUPPORTED;
//  - IOCTL_STORAGE_QUERY_PROPERTY (StorageDeviceProperty) answers from what the system
//    keeps (udev, sysfs). Up to Windows 7 the storage stack reports an ATA serial in
//    the identify block's byte order, each two characters swapped; the emulated one
//    does the same on such a version profile.
// As on Windows, a drive opened with read or write access needs the right to open its
// device node for reading and writing (ERROR_ACCESS_DENIED otherwise); an open with no
// access rights always works. Port p holds drives 2p and 2p+1 (its targets 0 and 1).
#pragma once

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

constexpr DWORD SMART_GET_VERSION = 0x00074080;
constexpr DWORD SMART_RCV_DRIVE_DATA = 0x0007C088;
constexpr DWORD IOCTL_SCSI_MINIPORT = 0x0004D008;
constexpr DWORD IOCTL_SCSI_MINIPORT_IDENTIFY = 0x001B0501;
constexpr DWORD IOCTL_STORAGE_QUERY_PROPERTY = 0x002D1400;

constexpr BYTE ID_CMD = 0xEC;     // IDENTIFY DEVICE
constexpr BYTE ATAPI_ID_CMD = 0xA1;  // IDENTIFY PACKET DEVICE
constexpr DWORD IDENTIFY_BUFFER_SIZE = 512;

// GETVERSIONINPARAMS.fCapabilities.
constexpr DWORD CAP_ATA_ID_CMD = 1;
constexpr DWORD CAP_SMART_CMD = 4;

// STORAGE_PROPERTY_ID and STORAGE_QUERY_TYPE.
constexpr DWORD StorageDeviceProperty = 0;
constexpr DWORD PropertyStandardQuery = 0;

// STORAGE_BUS_TYPE.
constexpr DWORD BusTypeUnknown = 0;
constexpr DWORD BusTypeScsi = 1;
constexpr DWORD BusTypeAta = 3;
constexpr DWORD BusTypeSata = 0x0B;
constexpr DWORD BusTypeNvme = 0x11;

#pragma pack(push, 1)
struct GETVERSIONINPARAMS {
  BYTE bVersion;
  BYTE bRevision;
  BYTE bReserved;
  BYTE bIDEDeviceMap;
  DWORD fCapabilities;
  DWORD dwReserved[4];
};

struct IDEREGS {
  BYTE bFeaturesReg;
  BYTE bSectorCountReg;
  BYTE bSectorNumberReg;
  BYTE bCylLowReg;
  BYTE bCylHighReg;
  BYTE bDriveHeadReg;
  BYTE bCommandReg;
  BYTE bReserved;
};

struct SENDCMDINPARAMS {
  DWORD cBufferSize;
  IDEREGS irDriveRegs;
  BYTE bDriveNumber;
  BYTE bReserved[3];
  DWORD dwReserved[4];
  BYTE bBuffer[1];
};

struct DRIVERSTATUS {
  BYTE bDriverError;
  BYTE bIDEError;
  BYTE bReserved[2];
  DWORD dwReserved[2];
};

struct SENDCMDOUTPARAMS {
  DWORD cBufferSize;
  DRIVERSTATUS DriverStatus;
  BYTE bBuffer[1];
};

struct SRB_IO_CONTROL {
  ULONG HeaderLength;
  BYTE Signature[8];
  ULONG Timeout;
  ULONG ControlCode;
  ULONG ReturnCode;
  ULONG Length;
};
#pragma pack(pop)

struct STORAGE_PROPERTY_QUERY {
  DWORD PropertyId;
  DWORD QueryType;
  BYTE AdditionalParameters[1];
};

struct STORAGE_DEVICE_DESCRIPTOR {
  DWORD Version;
  DWORD Size;
  BYTE DeviceType;
  BYTE DeviceTypeModifier;
  BYTE RemovableMedia;
  BYTE CommandQueueing;
  DWORD VendorIdOffset;
  DWORD ProductIdOffset;
  DWORD ProductRevisionOffset;
  DWORD SerialNumberOffset;
  DWORD BusType;
  DWORD RawPropertiesLength;
  BYTE RawDeviceProperties[1];
};

// Where the identify block starts in SMART_RCV_DRIVE_DATA's answer.
constexpr DWORD kSendCmdOutHeader = offsetof(SENDCMDOUTPARAMS, bBuffer);
static_assert(sizeof(SENDCMDINPARAMS) == 33 && kSendCmdOutHeader == 16 && sizeof(SRB_IO_CONTROL) == 28);

// CreateFileW's path for "\\.\PhysicalDrive<n>" and "\\.\Scsi<p>:" (any letter case):
// a device handle, else INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND (no such
// drive or port, or another device name) or ERROR_ACCESS_DENIED.
HANDLE OpenStorageDevice(WStringView path, DWORD desiredAccess);

}  // namespace Kavrel::Platform
