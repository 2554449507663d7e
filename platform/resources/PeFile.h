// Reading the resources of a PE image (PE32 or PE32+) straight from its bytes, without
// loading it, in place of LoadLibraryEx(LOAD_LIBRARY_AS_DATAFILE) + FindResourceEx.
//
// Nothing in the image is trusted: every offset and size is checked before it is used,
// every read is bounded by the image's size, the resource tree is walked level by level
// (type, name, language: three levels, no recursion) and every loop is bounded by a
// count read from the image and checked against the bytes that are really there.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

constexpr WORD IMAGE_FILE_MACHINE_I386 = 0x014C;
constexpr WORD IMAGE_FILE_MACHINE_AMD64 = 0x8664;
constexpr WORD IMAGE_NT_OPTIONAL_HDR32_MAGIC = 0x10B;
constexpr WORD IMAGE_NT_OPTIONAL_HDR64_MAGIC = 0x20B;

// Random access to the bytes of an image. A read either delivers every byte asked for
// or fails; it never reaches past Size().
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual QWORD Size() const = 0;
  virtual bool ReadAt(QWORD offset, void* out, std::size_t count) const = 0;
};

// The bytes of a buffer that outlives the source (no copy is made).
std::unique_ptr<ByteSource> MemoryByteSource(std::span<const BYTE> bytes);
// A file of the emulated computer (a Windows path), read on demand through the Win32
// file functions, opened as a data file is mapped: read access, sharing read and delete.
// On failure: null, and *error is CreateFileW's error (ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ...).
std::unique_ptr<ByteSource> OpenFileByteSource(WStringView windowsPath, DWORD* error);

// A resource type or name: an integer id (MAKEINTRESOURCE) or a string. Strings are
// compared without regard to case, and "#123" stands for the id 123, as Windows does.
class ResourceId {
 public:
  ResourceId() = default;  // the id 0
  // Ids convert implicitly, as MAKEINTRESOURCE values do.
  ResourceId(WORD id) : isId_(true), id_(id) {}
  explicit ResourceId(WStringView name);

  bool IsId() const { return isId_; }
  WORD Id() const { return id_; }
  const WString& Name() const { return name_; }

  friend bool operator==(const ResourceId& a, const ResourceId& b);

 private:
  bool isId_ = true;
  WORD id_ = 0;
  WString name_;
};

struct PeSection {
  std::string name;  // up to 8 bytes, without the padding zeros
  DWORD virtualSize = 0;
  DWORD virtualAddress = 0;
  DWORD sizeOfRawData = 0;
  DWORD pointerToRawData = 0;
};

// One resource found in the tree (its IMAGE_RESOURCE_DATA_ENTRY and language).
struct PeResource {
  DWORD rva = 0;
  DWORD size = 0;
  DWORD codePage = 0;
  WORD language = 0;
};

class PeFile {
 public:
  PeFile() = default;
  PeFile(PeFile&&) noexcept = default;
  PeFile& operator=(PeFile&&) noexcept = default;

  // Reads and checks the headers and the section table: ERROR_SUCCESS, or
  // ERROR_BAD_EXE_FORMAT when the bytes are not a PE32 / PE32+ image.
  DWORD Load(std::unique_ptr<ByteSource> bytes);

  bool IsLoaded() const { return bytes_ != nullptr; }
  bool Is64Bit() const { return magic_ == IMAGE_NT_OPTIONAL_HDR64_MAGIC; }
  WORD Machine() const { return machine_; }
  const std::vector<PeSection>& Sections() const { return sections_; }

  // FindResourceEx: the resource of that type and name. With a language, exactly that
  // language; without one, as FindResourceW chooses: LANG_NEUTRAL, then the emulated
  // computer's user-interface language (0x0804), then US English, then the first listed.
  // ERROR_SUCCESS, or ERROR_RESOURCE_DATA_NOT_FOUND (no resource table),
  // ERROR_RESOURCE_TYPE_NOT_FOUND, ERROR_RESOURCE_NAME_NOT_FOUND,
  // ERROR_RESOURCE_LANG_NOT_FOUND, ERROR_BAD_EXE_FORMAT (a malformed tree).
  DWORD FindResource(const ResourceId& type, const ResourceId& name, std::optional<WORD> language,
                     PeResource* out) const;

  // LoadResource + SizeofResource: the resource's bytes, which must lie within the
  // file's data of one section. ERROR_SUCCESS or ERROR_BAD_EXE_FORMAT.
  DWORD LoadResource(const PeResource& resource, std::vector<BYTE>* data) const;

  // EnumResourceTypes / EnumResourceNames / EnumResourceLanguages, in directory order
  // (named entries first, then ids), for callers that pick e.g. the first icon group.
  DWORD EnumResourceTypes(std::vector<ResourceId>* types) const;
  DWORD EnumResourceNames(const ResourceId& type, std::vector<ResourceId>* names) const;
  DWORD EnumResourceLanguages(const ResourceId& type, const ResourceId& name,
                              std::vector<WORD>* languages) const;

 private:
  // One directory entry as stored; a name is read only when it is needed.
  struct DirEntry {
    bool isName = false;
    WORD id = 0;
    DWORD nameOffset = 0;
    DWORD offsetToData = 0;  // high bit: subdirectory
  };

  // File offset of `count` image bytes at `rva`, all of them within one section's
  // data in the file; nullopt otherwise.
  std::optional<QWORD> RvaToFileOffset(QWORD rva, QWORD count) const;
  bool ReadRva(QWORD rva, void* out, std::size_t count) const;
  // The entries of the resource directory at `offset` (relative to the table).
  DWORD ReadDirectory(DWORD offset, std::vector<DirEntry>* entries) const;
  bool EntryMatches(const DirEntry& entry, const ResourceId& id) const;
  // Turns entries into ids; all names together may not exceed the image's size, so a
  // hostile tree whose entries share one huge name cannot make us allocate without end.
  DWORD EntriesToIds(const std::vector<DirEntry>& entries, std::vector<ResourceId>* ids) const;
  bool ReadName(DWORD offset, WString* name) const;
  // The subdirectory for `id` below the directory at `offset`; `notFound` when absent.
  DWORD FindSubdirectory(DWORD offset, const ResourceId& id, DWORD notFound, DWORD* subOffset) const;

  std::unique_ptr<ByteSource> bytes_;
  WORD machine_ = 0;
  WORD magic_ = 0;
  std::vector<PeSection> sections_;
  DWORD resourceRva_ = 0;
};

// Opens a file (a Windows path) and loads it as a PE image: ERROR_SUCCESS, the file's
// open error, or ERROR_BAD_EXE_FORMAT.
DWORD OpenPeFile(WStringView windowsPath, PeFile* out);

}  // namespace Kavrel::Platform
