/*
 * Reads the resource tree of a PE image from a ByteSource (a file or memory) that gives
 * range-checked reads. PeFile::Load checks the DOS header, PE signature and optional header magic,
 * and records the resource directory's RVA and the section table. Later calls translate RVAs to
 * file offsets through those sections. Lookups walk the three-level resource directory (type, then
 * name, then language) starting at that RVA. Counts and sizes taken from the image are checked
 * against the file before the large buffers for them are allocated.
 */
#include "platform/resources/PeFile.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/File.h"
#include "platform/kernel/Text.h"

namespace Kavrel::Platform {
namespace {

constexpr WORD kDosMagic = 0x5A4D;  // "MZ"
constexpr DWORD kPeSignature = 0x00004550;  // "PE\0\0"
constexpr QWORD kDosHeaderSize = 64;
// The DOS header field that holds the file offset of the PE signature.
constexpr QWORD kLfanewOffset = 0x3C;
constexpr QWORD kFileHeaderSize = 20;
constexpr QWORD kSectionHeaderSize = 40;
// The resource table is the third data directory.
constexpr QWORD kResourceDirectoryIndex = 2;
constexpr QWORD kDataDirectorySize = 8;
constexpr QWORD kDirectoryHeaderSize = 16;
constexpr QWORD kDirectoryEntrySize = 8;
constexpr QWORD kDataEntrySize = 16;
// In a directory entry's name field the high bit marks a string name offset; in its data field it
// marks a subdirectory offset.
constexpr DWORD kHighBit = 0x80000000u;

// Languages tried, in order, when the caller names none (LANG_NEUTRAL, Simplified
// Chinese, US English); after them the first language listed.
constexpr WORD kPreferredLanguages[] = {0x0000, 0x0804, 0x0409};

// Little-endian decoding by hand, independent of the host's byte order and alignment.
WORD Le16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
DWORD Le32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
         (static_cast<DWORD>(p[3]) << 24);
}

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const BYTE> bytes) : bytes_(bytes) {}
  QWORD Size() const override { return bytes_.size(); }
  bool ReadAt(QWORD offset, void* out, std::size_t count) const override {
    // The check is written as count > size - offset after offset <= size, so nothing can wrap; a
    // zero count at the very end still succeeds.
    if (offset > bytes_.size() || count > bytes_.size() - offset) return false;
    if (count != 0) std::memcpy(out, bytes_.data() + offset, count);
    return true;
  }

 private:
  std::span<const BYTE> bytes_;
};

class FileSource final : public ByteSource {
 public:
  FileSource(HANDLE file, QWORD size) : file_(file), size_(size) {}
  // The source owns the handle given by OpenFileByteSource and closes it once on destruction;
  // copying is deleted so no second close can happen.
  ~FileSource() override { CloseHandle(file_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  QWORD Size() const override { return size_; }
  bool ReadAt(QWORD offset, void* out, std::size_t count) const override {
    if (offset > size_ || count > size_ - offset) return false;
    LARGE_INTEGER position;
    position.QuadPart = static_cast<std::int64_t>(offset);
    // Each read seeks first, so reads do not depend on one another's file position.
    if (!SetFilePointerEx(file_, position, nullptr, FILE_BEGIN)) return false;
    auto* dst = static_cast<BYTE*>(out);
    while (count > 0) {
      // ReadFile takes a DWORD count, so large reads go in pieces of at most 1 GiB.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
      DWORD read = 0;
      // A short read means the file shrank since it was opened.
      if (!ReadFile(file_, dst, chunk, &read, nullptr) || read != chunk) return false;
      dst += read;
      count -= read;
    }
    return true;
  }

 private:
  HANDLE file_;
  QWORD size_;
};

}  // namespace

std::unique_ptr<ByteSource> OpenFileByteSource(WStringView windowsPath, DWORD* error) {
  const WString path(windowsPath);
  // Sharing read and delete lets others read the file, or delete it, while this source holds it
  // open.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return nullptr;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) {
    *error = GetLastError();
    CloseHandle(file);
    return nullptr;
  }
  *error = ERROR_SUCCESS;
  return std::make_unique<FileSource>(file, static_cast<QWORD>(size.QuadPart));
}

std::unique_ptr<ByteSource> MemoryByteSource(std::span<const BYTE> bytes) {
  return std::make_unique<MemorySource>(bytes);
}

// Names of 2 to 6 units that start with '#' and are followed only by digits become ids when the
// number fits 16 bits. "#123" becomes id 123, "#70000" stays a name, and "#12a" stays a name
// because the loop returns with name_ kept.
ResourceId::ResourceId(WStringView name) : isId_(false), name_(name) {
  // "#123" names the id 123.
  if (name.size() >= 2 && name.size() <= 6 && name[0] == u'#') {
    DWORD value = 0;
    for (char16_t c : name.substr(1)) {
      if (c < u'0' || c > u'9') return;
      value = value * 10 + static_cast<DWORD>(c - u'0');
    }
    if (value <= 0xFFFF) {
      isId_ = true;
      id_ = static_cast<WORD>(value);
      name_.clear();
    }
  }
}

bool operator==(const ResourceId& a, const ResourceId& b) {
  if (a.isId_ != b.isId_) return false;
  // Ids compare by number and names case-insensitively; an id never equals a name.
  return a.isId_ ? a.id_ == b.id_ : EqualsNoCase(a.name_, b.name_);
}

DWORD PeFile::Load(std::unique_ptr<ByteSource> bytes) {
  *this = PeFile();
  if (!bytes) return ERROR_BAD_EXE_FORMAT;

  BYTE dos[kDosHeaderSize];
  if (!bytes->ReadAt(0, dos, sizeof dos) || Le16(dos) != kDosMagic) return ERROR_BAD_EXE_FORMAT;
  const QWORD peOffset = Le32(dos + kLfanewOffset);

  BYTE nt[4 + kFileHeaderSize];
  if (!bytes->ReadAt(peOffset, nt, sizeof nt) || Le32(nt) != kPeSignature) return ERROR_BAD_EXE_FORMAT;
  const WORD machine = Le16(nt + 4);
  const WORD sectionCount = Le16(nt + 6);
  // Machine, section count and optional header size lie at file header offsets 0, 2 and 16, each
  // after the 4-byte signature.
  const WORD optionalSize = Le16(nt + 20);

  // The optional header's fixed part, up to its data directories.
  const QWORD optional = peOffset + sizeof nt;
  BYTE magicBytes[2];
  if (!bytes->ReadAt(optional, magicBytes, sizeof magicBytes)) return ERROR_BAD_EXE_FORMAT;
  const WORD magic = Le16(magicBytes);
  QWORD countOffset = 0;
  // NumberOfRvaAndSizes sits at 92 in a PE32 optional header and at 108 in PE32+, and the data
  // directories follow it.
  if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    countOffset = 92;
  } else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    countOffset = 108;
  } else {
    return ERROR_BAD_EXE_FORMAT;
  }
  const QWORD directoriesOffset = countOffset + 4;
  if (optionalSize < directoriesOffset) return ERROR_BAD_EXE_FORMAT;

  DWORD resourceRva = 0;
  // For PE32 the resource entry ends at 96 + 3 * 8 = 120. A shorter optional header, or a
  // directory count of 2 or less, leaves resourceRva at 0, which means no resources.
  const QWORD resourceEntryEnd = directoriesOffset + (kResourceDirectoryIndex + 1) * kDataDirectorySize;
  if (optionalSize >= resourceEntryEnd) {
    BYTE count[4];
    if (!bytes->ReadAt(optional + countOffset, count, sizeof count)) return ERROR_BAD_EXE_FORMAT;
    if (Le32(count) > kResourceDirectoryIndex) {
      BYTE entry[kDataDirectorySize];
      if (!bytes->ReadAt(optional + directoriesOffset + kResourceDirectoryIndex * kDataDirectorySize, entry,
                         sizeof entry))
        return ERROR_BAD_EXE_FORMAT;
      resourceRva = Le32(entry);
    }
  }

  // The section table follows the optional header; all of it must be in the file.
  const QWORD tableOffset = optional + optionalSize;
  // At most 65535 * 40 = 2,621,400 bytes, and checked against the file size before the vector is
  // allocated.
  const QWORD tableSize = sectionCount * kSectionHeaderSize;
  if (tableOffset > bytes->Size() || tableSize > bytes->Size() - tableOffset) return ERROR_BAD_EXE_FORMAT;
  std::vector<BYTE> table(tableSize);
  if (!bytes->ReadAt(tableOffset, table.data(), table.size())) return ERROR_BAD_EXE_FORMAT;
  std::vector<PeSection> sections(sectionCount);
  for (std::size_t i = 0; i < sectionCount; ++i) {
    const BYTE* h = table.data() + i * kSectionHeaderSize;
    PeSection& s = sections[i];
    // Section names are 8 bytes, zero-padded; strnlen stops at 8 when all of them are used.
    s.name.assign(reinterpret_cast<const char*>(h), strnlen(reinterpret_cast<const char*>(h), 8));
    s.virtualSize = Le32(h + 8);
    s.virtualAddress = Le32(h + 12);
    s.sizeOfRawData = Le32(h + 16);
    s.pointerToRawData = Le32(h + 20);
  }

  bytes_ = std::move(bytes);
  machine_ = machine;
  magic_ = magic;
  sections_ = std::move(sections);
  resourceRva_ = resourceRva;
  return ERROR_SUCCESS;
}

// Takes the first section whose virtual range (the larger of virtual and raw size) contains rva,
// then requires all of [rva, rva + count) to lie in that section's raw data and in the file. With
// VA 0x1000, raw size 0x200 and raw pointer 0x400, rva 0x1010 with count 0x10 gives 0x410, while
// count 0x200 is rejected.
std::optional<QWORD> PeFile::RvaToFileOffset(QWORD rva, QWORD count) const {
  if (!bytes_) return std::nullopt;
  for (const PeSection& s : sections_) {
    const QWORD start = s.virtualAddress;
    const QWORD extent = std::max(s.virtualSize, s.sizeOfRawData);
    if (rva < start || rva - start >= extent) continue;
    // Bytes past the section's file data would be zeros in a mapped image; a resource
    // never lies there, so such a read is treated as malformed rather than invented.
    const QWORD delta = rva - start;
    if (count > s.sizeOfRawData || delta > s.sizeOfRawData - count) return std::nullopt;
    const QWORD offset = static_cast<QWORD>(s.pointerToRawData) + delta;
    const QWORD size = bytes_->Size();
    if (offset > size || count > size - offset) return std::nullopt;
    return offset;
  }
  return std::nullopt;
}

bool PeFile::ReadRva(QWORD rva, void* out, std::size_t count) const {
  const std::optional<QWORD> offset = RvaToFileOffset(rva, count);
  return offset && bytes_->ReadAt(*offset, out, count);
}

DWORD PeFile::ReadDirectory(DWORD offset, std::vector<DirEntry>* entries) const {
  entries->clear();
  // Directory offsets are relative to the resource directory, not to the image.
  const QWORD at = static_cast<QWORD>(resourceRva_) + offset;
  BYTE header[kDirectoryHeaderSize];
  if (!ReadRva(at, header, sizeof header)) return ERROR_BAD_EXE_FORMAT;
  // Header bytes 12 and 14 hold the named and numbered entry counts; together they are at most
  // 131070 entries, about 1 MB.
  const std::size_t named = Le16(header + 12);
  const std::size_t total = named + Le16(header + 14);
  // One read for the whole entry array: it must all be there before anything is used.
  const QWORD arraySize = total * kDirectoryEntrySize;
  if (!RvaToFileOffset(at + sizeof header, arraySize)) return ERROR_BAD_EXE_FORMAT;
  std::vector<BYTE> raw(arraySize);
  if (!ReadRva(at + sizeof header, raw.data(), raw.size())) return ERROR_BAD_EXE_FORMAT;
  entries->resize(total);
  for (std::size_t i = 0; i < total; ++i) {
    const BYTE* e = raw.data() + i * kDirectoryEntrySize;
    const DWORD name = Le32(e);
    DirEntry& entry = (*entries)[i];
    entry.isName = (name & kHighBit) != 0;
    entry.nameOffset = name & ~kHighBit;
    // Both forms are kept for every entry; `id` is meaningful only when isName is false.
    entry.id = static_cast<WORD>(name & 0xFFFF);
    entry.offsetToData = Le32(e + 4);
  }
  return ERROR_SUCCESS;
}

bool PeFile::ReadName(DWORD offset, WString* name) const {
  const QWORD at = static_cast<QWORD>(resourceRva_) + offset;
  BYTE lengthBytes[2];
  if (!ReadRva(at, lengthBytes, sizeof lengthBytes)) return false;
  const std::size_t length = Le16(lengthBytes);
  // The length is 16-bit, so at most 131070 bytes are allocated before ReadRva checks the range.
  std::vector<BYTE> raw(length * 2);
  if (!ReadRva(at + 2, raw.data(), raw.size())) return false;
  name->resize(length);
  for (std::size_t i = 0; i < length; ++i) (*name)[i] = static_cast<char16_t>(Le16(raw.data() + i * 2));
  return true;
}

bool PeFile::EntryMatches(const DirEntry& entry, const ResourceId& id) const {
  // A string entry matches only a named ResourceId, and a numbered entry only a numeric one.
  if (entry.isName != !id.IsId()) return false;
  if (!entry.isName) return entry.id == id.Id();
  // Compare the stored length first, so a long stored name is only read when it can match.
  BYTE lengthBytes[2];
  if (!ReadRva(static_cast<QWORD>(resourceRva_) + entry.nameOffset, lengthBytes, sizeof lengthBytes))
    return false;
  if (Le16(lengthBytes) != id.Name().size()) return false;
  WString name;
  return ReadName(entry.nameOffset, &name) && EqualsNoCase(name, id.Name());
}

DWORD PeFile::EntriesToIds(const std::vector<DirEntry>& entries, std::vector<ResourceId>* ids) const {
  ids->clear();
  // Caps the total bytes spent on names at the file size, so many entries that point to one long
  // name cannot multiply into gigabytes of copies.
  QWORD budget = bytes_->Size();
  for (const DirEntry& entry : entries) {
    if (!entry.isName) {
      ids->emplace_back(entry.id);
      continue;
    }
    BYTE lengthBytes[2];
    if (!ReadRva(static_cast<QWORD>(resourceRva_) + entry.nameOffset, lengthBytes, sizeof lengthBytes))
      return ERROR_BAD_EXE_FORMAT;
    const QWORD bytes = 2 + 2 * static_cast<QWORD>(Le16(lengthBytes));
    if (bytes > budget) return ERROR_BAD_EXE_FORMAT;
    budget -= bytes;
    WString name;
    if (!ReadName(entry.nameOffset, &name)) return ERROR_BAD_EXE_FORMAT;
    ids->emplace_back(WStringView(name));
  }
  return ERROR_SUCCESS;
}

DWORD PeFile::FindSubdirectory(DWORD offset, const ResourceId& id, DWORD notFound, DWORD* subOffset) const {
  std::vector<DirEntry> entries;
  if (DWORD error = ReadDirectory(offset, &entries)) return error;
  for (const DirEntry& entry : entries) {
    if (!EntryMatches(entry, id)) continue;
    // At the type and name levels a match must lead to a subdirectory; a data entry there makes
    // the image malformed.
    if ((entry.offsetToData & kHighBit) == 0) return ERROR_BAD_EXE_FORMAT;
    *subOffset = entry.offsetToData & ~kHighBit;
    return ERROR_SUCCESS;
  }
  // `notFound` lets callers tell a missing type from a missing name.
  return notFound;
}

DWORD PeFile::FindResource(const ResourceId& type, const ResourceId& name, std::optional<WORD> language,
                           PeResource* out) const {
  if (!bytes_) return ERROR_INVALID_HANDLE;
  // Load left this at 0 because the image has no resource data directory.
  if (resourceRva_ == 0) return ERROR_RESOURCE_DATA_NOT_FOUND;
  DWORD typeDir = 0;
  if (DWORD error = FindSubdirectory(0, type, ERROR_RESOURCE_TYPE_NOT_FOUND, &typeDir)) return error;
  DWORD nameDir = 0;
  if (DWORD error = FindSubdirectory(typeDir, name, ERROR_RESOURCE_NAME_NOT_FOUND, &nameDir)) return error;
  std::vector<DirEntry> languages;
  if (DWORD error = ReadDirectory(nameDir, &languages)) return error;

  // The third level holds data entries keyed by language id; anything else is ignored.
  auto isData = [](const DirEntry& e) { return !e.isName && (e.offsetToData & kHighBit) == 0; };
  auto withLanguage = [&](WORD wanted) -> const DirEntry* {
    for (const DirEntry& entry : languages)
      if (isData(entry) && entry.id == wanted) return &entry;
    return nullptr;
  };
  const DirEntry* chosen = nullptr;
  // An explicit language must match exactly. Otherwise LANG_NEUTRAL is tried, then the other two
  // preferred languages, then the first data entry in directory order.
  if (language) {
    chosen = withLanguage(*language);
  } else {
    for (WORD preferred : kPreferredLanguages)
      if ((chosen = withLanguage(preferred))) break;
    if (!chosen) {
      auto first = std::find_if(languages.begin(), languages.end(), isData);
      if (first != languages.end()) chosen = &*first;
    }
  }
  if (!chosen) return ERROR_RESOURCE_LANG_NOT_FOUND;

  BYTE data[kDataEntrySize];
  // The data entry holds the RVA, size and code page of the bytes; that RVA is image-relative,
  // unlike the directory offsets.
  if (!ReadRva(static_cast<QWORD>(resourceRva_) + chosen->offsetToData, data, sizeof data))
    return ERROR_BAD_EXE_FORMAT;
  out->rva = Le32(data);
  out->size = Le32(data + 4);
  out->codePage = Le32(data + 8);
  out->language = chosen->id;
  return ERROR_SUCCESS;
}

DWORD PeFile::LoadResource(const PeResource& resource, std::vector<BYTE>* data) const {
  if (!bytes_) return ERROR_INVALID_HANDLE;
  // Check the whole range before allocating: the size comes from the image.
  const std::optional<QWORD> offset = RvaToFileOffset(resource.rva, resource.size);
  if (!offset) return ERROR_BAD_EXE_FORMAT;
  std::vector<BYTE> bytes(resource.size);
  if (!bytes_->ReadAt(*offset, bytes.data(), bytes.size())) return ERROR_BAD_EXE_FORMAT;
  *data = std::move(bytes);
  return ERROR_SUCCESS;
}

DWORD PeFile::EnumResourceTypes(std::vector<ResourceId>* types) const {
  types->clear();
  if (!bytes_) return ERROR_INVALID_HANDLE;
  if (resourceRva_ == 0) return ERROR_RESOURCE_DATA_NOT_FOUND;
  std::vector<DirEntry> entries;
  if (DWORD error = ReadDirectory(0, &entries)) return error;
  return EntriesToIds(entries, types);
}

DWORD PeFile::EnumResourceNames(const ResourceId& type, std::vector<ResourceId>* names) const {
  names->clear();
  if (!bytes_) return ERROR_INVALID_HANDLE;
  if (resourceRva_ == 0) return ERROR_RESOURCE_DATA_NOT_FOUND;
  DWORD typeDir = 0;
  if (DWORD error = FindSubdirectory(0, type, ERROR_RESOURCE_TYPE_NOT_FOUND, &typeDir)) return error;
  std::vector<DirEntry> entries;
  if (DWORD error = ReadDirectory(typeDir, &entries)) return error;
  return EntriesToIds(entries, names);
}

DWORD PeFile::EnumResourceLanguages(const ResourceId& type, const ResourceId& name,
                                    std::vector<WORD>* languages) const {
  languages->clear();
  if (!bytes_) return ERROR_INVALID_HANDLE;
  if (resourceRva_ == 0) return ERROR_RESOURCE_DATA_NOT_FOUND;
  DWORD typeDir = 0;
  if (DWORD error = FindSubdirectory(0, type, ERROR_RESOURCE_TYPE_NOT_FOUND, &typeDir)) return error;
  DWORD nameDir = 0;
  if (DWORD error = FindSubdirectory(typeDir, name, ERROR_RESOURCE_NAME_NOT_FOUND, &nameDir)) return error;
  std::vector<DirEntry> entries;
  if (DWORD error = ReadDirectory(nameDir, &entries)) return error;
  for (const DirEntry& entry : entries)
    if (!entry.isName && (entry.offsetToData & kHighBit) == 0) languages->push_back(entry.id);
  return ERROR_SUCCESS;
}

DWORD OpenPeFile(WStringView windowsPath, PeFile* out) {
  DWORD error = ERROR_SUCCESS;
  std::unique_ptr<ByteSource> bytes = OpenFileByteSource(windowsPath, &error);
  if (!bytes) return error;
  // On failure Load does not keep the source, so it is destroyed, and the file closed, when Load
  // returns.
  return out->Load(std::move(bytes));
}

}  // namespace Kavrel::Platform
