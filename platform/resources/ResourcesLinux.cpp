// Modules as resource containers: our own program's table comes from the linker's
// bounds of the `kavrel_rsrc` section; another program's file is read from its ELF
// section headers (no code of it is loaded).
#include <elf.h>

#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/kernel/HandleTable.h"
#include "platform/kernel/SystemInfo.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/WinPath.h"
#include "platform/resources/ResourceTable.h"
#include "platform/resources/Resources.h"

// Set by the linker when the program embeds a resource table (kavrel_embed_resources).
extern "C" {
// Declared weak, so a program without the section still links. Both symbols are then null, which
// OwnTableLocked checks before using them.
extern const char __start_kavrel_rsrc[] __attribute__((weak));
extern const char __stop_kavrel_rsrc[] __attribute__((weak));
}

namespace Kavrel::Platform {
namespace fs = std::filesystem;

namespace {

// Compared by exact strcmp against the names in a file's section-name string table.
constexpr const char* kSectionName = "kavrel_rsrc";
// GetModuleHandleW(nullptr) returns this value. TableOf and FreeLibrary recognise it before
// consulting g_modules.
constexpr std::uintptr_t kOwnModule = 0x00400000;  // a program's usual image base

// Created by OpenModule on the first open, hence one reference. Later opens of the same canonical
// hostFile share it, and FreeLibrary removes it when the count reaches zero.
struct Module {
  std::shared_ptr<ResourceTable> table;
  fs::path hostFile;
  WString fileName;  // the file's name, for GetModuleHandleW
  int references = 1;
};

// Holds the reassembled .ico bytes. GetIconFileImage hands out copies of them.
struct Icon {
  std::string file;
};

// Guards our own table and the modules' references; a module's reference count and
// its place in g_modules change together under it. Icons need only their table's lock.
std::mutex g_lock;
std::shared_ptr<ResourceTable> g_ownTable;
// Lets the load run once, even when it yields nothing. SetOwnResourcesForTesting clears it to
// force a reload from the section.
bool g_ownLoaded = false;
HandleTable<Module> g_modules(0x10000000, 0x10000);
HandleTable<Icon> g_icons(0x00020000);

// The first-loaded module (lowest handle) that `matches`, or null; g_lock held.
template <class Match>
HMODULE FirstModule(Match matches) {
  // Zero means nothing has been found yet. Keys are compared numerically, so the lowest matching
  // handle wins whatever order Snapshot returns.
  std::uintptr_t found = 0;
  for (const auto& [key, m] : g_modules.Snapshot())
    if ((!found || key < found) && matches(*m)) found = key;
  return reinterpret_cast<HMODULE>(found);
}

std::shared_ptr<ResourceTable> EmptyTable() {
  // The serialized bytes are static, so the views of every table parsed from them stay valid
  // without an owner.
  static const std::string empty = [] {
    ResourceTableWriter w;
    return w.Serialize();
  }();
  return ResourceTable::Parse(empty);
}

std::shared_ptr<ResourceTable> OwnTableLocked() {
  if (!g_ownLoaded) {
    // Set before parsing, so a malformed embedded table is not parsed again on every call. The
    // empty table is used instead.
    g_ownLoaded = true;
    const char* begin = __start_kavrel_rsrc;
    const char* end = __stop_kavrel_rsrc;
    // The section bytes live as long as the program, so Parse gets no owner here.
    if (begin && end && end > begin)
      g_ownTable = ResourceTable::Parse(
          std::string_view(begin, static_cast<size_t>(end - begin)));
    if (!g_ownTable) g_ownTable = EmptyTable();
  }
  return g_ownTable;
}

// The table of a module handle (null module: our own), or null.
std::shared_ptr<ResourceTable> TableOf(HMODULE module) {
  std::lock_guard<std::mutex> g(g_lock);
  const auto key = reinterpret_cast<std::uintptr_t>(module);
  if (!module || key == kOwnModule) return OwnTableLocked();
  const std::shared_ptr<Module> m = g_modules.Lookup(module);
  // The shared_ptr keeps the table alive while the caller uses it.
  return m ? m->table : nullptr;
}

template <class Ehdr, class Shdr>
bool ReadSection(std::ifstream& in, std::string* out) {
  Ehdr eh{};
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(&eh), sizeof eh)) return false;
  // A zero e_shnum, which is also how extended section numbering shows, is rejected. So is a
  // section header size that differs from Shdr, because the headers are read as a raw Shdr array.
  if (eh.e_shoff == 0 || eh.e_shentsize != sizeof(Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum)
    return false;
  std::vector<Shdr> sections(eh.e_shnum);
  in.seekg(static_cast<std::streamoff>(eh.e_shoff));
  if (!in.read(reinterpret_cast<char*>(sections.data()), static_cast<std::streamsize>(sections.size() * sizeof(Shdr))))
    return false;
  const Shdr& names = sections[eh.e_shstrndx];
  // The name table is capped at 16 MiB and the section itself at 1 GiB (below). This keeps a
  // damaged header from requesting a huge allocation.
  if (names.sh_size > (1u << 24)) return false;
  std::string strtab(names.sh_size, '\0');
  in.seekg(static_cast<std::streamoff>(names.sh_offset));
  if (!in.read(strtab.data(), static_cast<std::streamsize>(strtab.size()))) return false;
  for (const Shdr& s : sections) {
    // The offset is checked before strcmp. The std::string's own terminator then bounds the
    // comparison even for the last name.
    if (s.sh_name >= strtab.size() || std::strcmp(strtab.c_str() + s.sh_name, kSectionName) != 0) continue;
    // Only the first section with the name is considered. A SHT_NOBITS section has no bytes in the
    // file, so that case fails rather than reading zeros.
    if (s.sh_type == SHT_NOBITS || s.sh_size > (1u << 30)) return false;
    out->assign(s.sh_size, '\0');
    in.seekg(static_cast<std::streamoff>(s.sh_offset));
    return static_cast<bool>(in.read(out->data(), static_cast<std::streamsize>(out->size())));
  }
  return false;
}

// The resource table bytes of a file: its `kavrel_rsrc` section, or the file itself when
// it is a bare table. ERROR_SUCCESS, ERROR_FILE_NOT_FOUND or ERROR_BAD_EXE_FORMAT.
DWORD ReadTableBytes(const fs::path& file, std::string* bytes) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return ERROR_FILE_NOT_FOUND;
  std::ifstream in(file, std::ios::binary);
  if (!in) return ERROR_ACCESS_DENIED;
  unsigned char ident[EI_NIDENT] = {};
  // The first EI_NIDENT (16) bytes are needed, so a file shorter than that is rejected, even a
  // bare table.
  if (!in.read(reinterpret_cast<char*>(ident), sizeof ident)) return ERROR_BAD_EXE_FORMAT;
  if (std::memcmp(ident, "KVRSRC01", 8) == 0) {
    in.seekg(0);
    bytes->assign(std::istreambuf_iterator<char>(in), {});
    return ERROR_SUCCESS;
  }
  // Only little-endian ELF is accepted. The class byte then picks 32- or 64-bit header layouts.
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB) return ERROR_BAD_EXE_FORMAT;
  const bool ok = ident[EI_CLASS] == ELFCLASS64 ? ReadSection<Elf64_Ehdr, Elf64_Shdr>(in, bytes)
                  : ident[EI_CLASS] == ELFCLASS32 ? ReadSection<Elf32_Ehdr, Elf32_Shdr>(in, bytes)
                                                  : false;
  return ok ? ERROR_SUCCESS : ERROR_BAD_EXE_FORMAT;
}

HMODULE OpenModule(const fs::path& hostFile) {
  std::error_code ec;
  // Canonicalising lets different spellings of one path share a single Module.
  const fs::path canonical = fs::weakly_canonical(hostFile, ec);
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (const HMODULE open = FirstModule([&](const Module& m) { return m.hostFile == canonical; })) {
      // An already open file just gains a reference and returns the same handle, so each open
      // needs its own FreeLibrary.
      ++g_modules.Lookup(open)->references;
      return open;
    }
  }
  // The file is read and parsed outside g_lock.
  auto bytes = std::make_shared<std::string>();
  if (DWORD err = ReadTableBytes(canonical, bytes.get())) {
    SetLastError(err);
    return nullptr;
  }
  // Passing bytes as the owner keeps the string behind every entry's data view alive as long as
  // the table.
  auto table = ResourceTable::Parse(*bytes, bytes);
  if (!table) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  auto m = std::make_shared<Module>();
  m->table = std::move(table);
  m->hostFile = canonical;
  m->fileName = Utf8ToUtf16(canonical.filename().string());
  std::lock_guard<std::mutex> g(g_lock);
  return g_modules.Add<HMODULE>(std::move(m));
}

// Our programs' Windows names end in .exe; their host files may not (see Process.h).
fs::path HostFileOf(WStringView windowsPath) {
  // An empty result means ToHostPath failed and has set the last error.
  fs::path host = ToHostPath(windowsPath);
  if (host.empty()) return host;
  std::error_code ec;
  if (!fs::exists(host, ec)) {
    const std::string name = host.filename().string();
    // The name must be longer than four characters, so a name that is just ".exe" is never
    // stripped. For example, a missing …/tool.exe is retried as …/tool. If neither exists, the
    // original path is returned and the open fails with file not found.
    if (name.size() > 4 && EqualsNoCase(std::string_view(name).substr(name.size() - 4), ".exe")) {
      fs::path bare = host.parent_path() / name.substr(0, name.size() - 4);
      if (fs::exists(bare, ec)) return bare;
    }
  }
  return host;
}

const ResourceEntry* FindIn(HMODULE module, const WCHAR* type, const WCHAR* name, LANGID language,
                            ResourceLookup lookup) {
  auto table = TableOf(module);
  // The module is checked first, so an unknown handle gives ERROR_RESOURCE_DATA_NOT_FOUND even
  // when type or name is also null.
  if (!table) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  if (!type || !name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DWORD err = 0;
  const ResourceEntry* e =
      table->Find(ResourceKey::FromPointer(type), ResourceKey::FromPointer(name), language, lookup, &err);
  if (!e) SetLastError(err);
  return e;
}

int CopyString(WStringView s, WCHAR* buffer, int bufferMax) {
  if (!buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // In this form, buffer is really storage for a pointer. It receives the string's address, and
  // the string is not copied.
  if (bufferMax == 0) {
    // Windows' read-only pointer form.
    *reinterpret_cast<const WCHAR**>(buffer) = s.data();
    return static_cast<int>(s.size());
  }
  if (bufferMax < 0) return 0;
  // Truncates to leave room for the terminator. For example, 10 characters with bufferMax 5 copy
  // 4, put 0 at [4] and return 4.
  const size_t n = std::min(s.size(), static_cast<size_t>(bufferMax - 1));
  std::copy_n(s.data(), n, buffer);
  buffer[n] = 0;
  return static_cast<int>(n);
}

int LoadStringImpl(HINSTANCE instance, UINT id, LANGID language, ResourceLookup lookup, WCHAR* buffer,
                   int bufferMax) {
  // Every failure below then leaves an empty string. This is skipped for bufferMax 0, where buffer
  // holds a pointer.
  if (buffer && bufferMax > 0) buffer[0] = 0;
  // Such an id would need a block id beyond a WORD.
  if (id > 0xFFFF) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  const ResourceEntry* block =
      FindIn(instance, RT_STRING, MAKEINTRESOURCEW(static_cast<WORD>(id / 16 + 1)), language, lookup);
  WStringView text;
  if (!block || !ReadStringBlock(block->data, id % 16, &text)) {
    // A missing block keeps the error FindIn set. A damaged one reports
    // ERROR_RESOURCE_DATA_NOT_FOUND.
    if (block) SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  // An empty slot in a block counts as a missing string.
  if (text.empty()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  return CopyString(text, buffer, bufferMax);
}

}  // namespace

HMODULE GetModuleHandleW(const WCHAR* moduleName) {
  // No lock or lookup is needed: our own module is a fixed value.
  if (!moduleName) return reinterpret_cast<HMODULE>(kOwnModule);
  const WStringView wanted(moduleName);
  if (const HMODULE system = SystemModuleHandle(wanted)) return system;
  std::lock_guard<std::mutex> g(g_lock);
  const HMODULE found = FirstModule([&](const Module& m) {
    const WString& f = m.fileName;
    // The name matches exactly or as the last path component, ignoring case. For example, fileName
    // data.bin matches "D:\x\DATA.BIN" but not "xdata.bin", whose preceding character is not a
    // separator. The size check keeps that index in range.
    return EqualsNoCase(WStringView(f), wanted) ||
           (wanted.size() > f.size() && EqualsNoCase(wanted.substr(wanted.size() - f.size()), WStringView(f)) &&
            (wanted[wanted.size() - f.size() - 1] == u'\\' || wanted[wanted.size() - f.size() - 1] == u'/'));
  });
  if (!found) SetLastError(ERROR_MOD_NOT_FOUND);
  return found;
}

HMODULE LoadLibraryExW(const WCHAR* fileName, HANDLE, DWORD flags) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Any one of the three flags is enough. The file handle parameter is ignored.
  if (!(flags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE))) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  const fs::path host = HostFileOf(fileName);
  if (host.empty()) return nullptr;  // last error set by ToHostPath
  return OpenModule(host);
}

HMODULE LoadLibraryW(const WCHAR* fileName) {
  // The emulated system libraries are always loaded, code and all.
  if (fileName)
    if (const HMODULE system = SystemModuleHandle(fileName)) return system;
  // A null name reaches LoadLibraryExW and fails there with ERROR_INVALID_PARAMETER.
  return LoadLibraryExW(fileName, nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

HMODULE LoadResourceModule(const fs::path& hostFile) { return OpenModule(hostFile); }

BOOL FreeLibrary(HMODULE module) {
  const auto key = reinterpret_cast<std::uintptr_t>(module);
  // Our own and system modules are never counted or removed, so this always succeeds for them.
  if (key == kOwnModule || IsSystemModule(module)) return TRUE_;
  // Declared before the guard, so it is destroyed after the guard unlocks, which may free the
  // module's table.
  std::shared_ptr<Module> gone;  // released outside the lock
  std::lock_guard<std::mutex> g(g_lock);
  const std::shared_ptr<Module> m = g_modules.Lookup(module);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  if (--m->references == 0) gone = g_modules.Remove(module);
  return TRUE_;
}

// The HRSRC is the address of the entry inside its table. Note that name comes before type here,
// the reverse of FindResourceExW.
HRSRC FindResourceW(HMODULE module, const WCHAR* name, const WCHAR* type) {
  return reinterpret_cast<HRSRC>(
      const_cast<ResourceEntry*>(FindIn(module, type, name, LANG_NEUTRAL, ResourceLookup::AnyLanguage)));
}

HRSRC FindResourceExW(HMODULE module, const WCHAR* type, const WCHAR* name, LANGID language) {
  return reinterpret_cast<HRSRC>(
      const_cast<ResourceEntry*>(FindIn(module, type, name, language, ResourceLookup::ThisLanguage)));
}

// The module argument is ignored. The returned HGLOBAL is the resource's bytes themselves, which
// is why LockResource simply returns it.
HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const auto* e = reinterpret_cast<const ResourceEntry*>(resource);
  // An empty resource still gets a valid (non-null) pointer.
  static const char kNothing = 0;
  // The bytes belong to the table, possibly to the program's read-only section; the const_cast
  // only fits the HGLOBAL type.
  return const_cast<char*>(e->data.empty() ? &kNothing : e->data.data());
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(reinterpret_cast<const ResourceEntry*>(resource)->data.size());
}

const void* LockResource(HGLOBAL data) { return data; }

int LoadStringW(HINSTANCE instance, UINT id, WCHAR* buffer, int bufferMax) {
  return LoadStringImpl(instance, id, LANG_NEUTRAL, ResourceLookup::AnyLanguage, buffer, bufferMax);
}

int LoadStringExW(HINSTANCE instance, UINT id, LANGID language, WCHAR* buffer, int bufferMax) {
  return LoadStringImpl(instance, id, language, ResourceLookup::ThisLanguage, buffer, bufferMax);
}

WString LoadStringText(HINSTANCE instance, UINT id) {
  const WCHAR* p = nullptr;
  // Uses the read-only pointer form, so the string is copied once, into the returned WString.
  const int n = LoadStringW(instance, id, reinterpret_cast<WCHAR*>(&p), 0);
  return n > 0 && p ? WString(p, static_cast<size_t>(n)) : WString();
}

HICON LoadIconW(HINSTANCE instance, const WCHAR* name) {
  const ResourceEntry* group = FindIn(instance, RT_GROUP_ICON, name, LANG_NEUTRAL, ResourceLookup::AnyLanguage);
  if (!group) return nullptr;
  auto table = TableOf(instance);
  // Images are fetched from the same table, preferring the group's language. If an image is
  // missing, the view is empty, and JoinIconFile then returns an empty file.
  std::string file = JoinIconFile(group->data, [&](WORD id) -> std::string_view {
    DWORD err;
    const ResourceEntry* image =
        table->Find(ResourceKey::Id(RESOURCE_ID(RT_ICON)), ResourceKey::Id(id), group->language, ResourceLookup::AnyLanguage, &err);
    return image ? image->data : std::string_view();
  });
  if (file.empty()) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  auto icon = std::make_shared<Icon>();
  icon->file = std::move(file);
  return g_icons.Add<HICON>(std::move(icon));
}

BOOL DestroyIcon(HICON icon) {
  if (!g_icons.Remove(icon)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  return TRUE_;
}

std::string GetIconFileImage(HICON icon) {
  const std::shared_ptr<Icon> found = g_icons.Lookup(icon);
  // A copy, so the result outlives DestroyIcon.
  return found ? found->file : std::string();
}

void SetOwnResourcesForTesting(std::string table) {
  std::lock_guard<std::mutex> g(g_lock);
  // An empty string resets the state, so the next lookup reloads the embedded section.
  if (table.empty()) {
    g_ownLoaded = false;
    g_ownTable.reset();
    return;
  }
  auto bytes = std::make_shared<std::string>(std::move(table));
  g_ownTable = ResourceTable::Parse(*bytes, bytes);
  // A table that does not parse becomes empty rather than falling back to the embedded one.
  if (!g_ownTable) g_ownTable = EmptyTable();
  g_ownLoaded = true;
}

}  // namespace Kavrel::Platform
