// The file version API (GetFileVersionInfoSizeW, GetFileVersionInfoW, VerQueryValueW)
// over our own PE reader (platform/resources/PeFile.h): the version resource of a PE32 or PE32+
// file, and the values in its VS_VERSIONINFO tree. One of our own programs, which keeps
// its resources in an ELF section (Resources.h), gives the version resource there.
#pragma once

#include <span>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

// VS_FIXEDFILEINFO, 13 DWORDs, the same in 32- and 64-bit files.
struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BDu;
constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000u;
constexpr WORD VS_VERSION_INFO = 1;  // the resource id of the version resource

// Size in bytes of the version resource of the file named by a Windows path; 0 on
// failure, with the last error set: the file's open error (ERROR_FILE_NOT_FOUND, ...),
// ERROR_BAD_EXE_FORMAT for a file that is not a PE image, ERROR_RESOURCE_DATA_NOT_FOUND
// / ERROR_RESOURCE_TYPE_NOT_FOUND / ERROR_RESOURCE_NAME_NOT_FOUND when it has no
// version resource. *handle (may be null) is set to 0, as Windows does.
DWORD GetFileVersionInfoSizeW(WStringView fileName, DWORD* handle);

// Copies the version resource (at most len bytes) into data. The copy is made
// self-bounding: its root length is cut to the bytes copied, so that VerQueryValueW on
// it never reads past them. FALSE with the last error set on failure.
BOOL GetFileVersionInfoW(WStringView fileName, DWORD handle, DWORD len, void* data);

// Finds a value in a block filled by GetFileVersionInfoW: "\" is the root's value (the
// VS_FIXEDFILEINFO), "\VarFileInfo\Translation", "\StringFileInfo\080404b0\FileVersion"
// and so on, keys compared without regard to case. *len is the value's size in bytes,
// or in characters for a text value; it may be 0 for a key without a value. FALSE with
// ERROR_RESOURCE_TYPE_NOT_FOUND when the path does not exist or the block is malformed.
BOOL VerQueryValueW(const void* block, WStringView subBlock, const void** buffer, DWORD* len);

// The same look-up on a block of known size: the value's bytes (a view into block)
// and its length as VerQueryValueW reports it. Never reads outside block.
bool QueryVersionValue(std::span<const BYTE> block, WStringView subBlock, std::span<const BYTE>* value,
                       DWORD* len);

}  // namespace Kavrel::Platform
