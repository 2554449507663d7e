// The registry of the emulated computer on its registry.db: handles with their access
// rights and registry view, the WOW64 redirector, the merged HKEY_CLASSES_ROOT and the
// elevation rule for the machine's keys.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <span>

#include "platform/kernel/Elevation.h"
#include "platform/kernel/HandleTable.h"
#include "platform/kernel/MachineRoot.h"
#include "platform/kernel/Text.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryPath.h"
#include "platform/registry/RegistrySeed.h"
#include "platform/registry/RegistryStore.h"

namespace Kavrel::Platform {
namespace {

using RegistryPath::Node;
using KeyId = RegistryStore::KeyId;

// Generic rights map onto key rights; the WOW64 bits choose a view and are no rights.
constexpr REGSAM kGenericRead = 0x80000000;
// These four are Windows' generic access bits. Grant turns each one into the matching key rights
// and then clears it.
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericExecute = 0x20000000;
constexpr REGSAM kGenericAll = 0x10000000;
// WRITE_DAC and WRITE_OWNER are standard rights, and both are counted among the write rights
// below.
constexpr REGSAM kWriteDac = 0x40000;
constexpr REGSAM kWriteOwner = 0x80000;
// Grant strips these bits before checking rights, and ChooseView reads them to pick the view.
constexpr REGSAM kViewBits = KEY_WOW64_32KEY | KEY_WOW64_64KEY;
// Rights that change the key; a process that is not elevated gets none of them on keys
// outside the user's own hive.
constexpr REGSAM kWriteRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE_ | kWriteDac | kWriteOwner;
// This is the option bit that asks for a link key; CreateKeyEx tests for it.
constexpr DWORD REG_OPTION_CREATE_LINK = 2;

// The range includes 0x80000004. Resolve turns that value away as an invalid handle, while
// CloseKey still accepts it as a no-op.
bool IsPredefined(HKEY key) {
  const auto v = reinterpret_cast<std::uintptr_t>(key);
  return v >= 0x80000000u && v <= 0x80000005u;
}

// A key reached by walking down from a hive root.
struct Position {
  // Elsewhere in this file, a KeyId of 0 stands for no key, as in KeyObject's userCopy and
  // machineCopy.
  KeyId id = 0;
  Node node = Node::Other;
  bool userHive = false;  // below HKEY_USERS\<the user's SID>: the user may write
  bool hive = false;      // a hive root or hive key (HKLM\SOFTWARE, HKU\<SID>): never deleted
};

// What a handle refers to.
struct KeyObject {
  // This is meaningful only when merged is false; a merged handle finds its keys through
  // classPath.
  Position pos;  // a plain key
  // A key seen through HKEY_CLASSES_ROOT: its path below the Classes keys, the user's copy
  // it was bound to when opened (0: none; looked up again on each call) and the machine's.
  bool merged = false;
  std::vector<WString> classPath;
  KeyId userCopy = 0;
  KeyId machineCopy = 0;
  bool view32 = false;  // the registry view the handle was opened in
  REGSAM access = 0;
  // Resolve and CloseKey compare this with id_, so every registry except the one that made the
  // handle refuses it.
  std::uint64_t registry = 0;  // the registry instance that opened the handle
};

// Handle values are unique in the process, also across registries of other machines, so
// that a handle of a replaced registry is ERROR_INVALID_HANDLE, never another key. So all
// registries share this one table and each key names its registry: a registry sees only
// its own keys and takes them out of the table when it goes. Made on first use and never
// destroyed, since a registry may still be released while the program exits.
HandleTable<KeyObject>& OpenKeys() {
  static auto* table = new HandleTable<KeyObject>(0x1000);
  return *table;
}

// Ids start at 1 and each registry takes the next value, so two instances never share an id.
std::atomic<std::uint64_t> g_nextRegistry{1};

// Both copies of a key under HKEY_CLASSES_ROOT, as they are now.
struct ClassCopies {
  bool hasUser = false;
  Position user;
  bool hasMachine = false;
  Position machine;
};

// out must hold name.size() + 1 units; both callers check that before copying.
void CopyName(const WString& name, WCHAR* out) {
  std::memcpy(out, name.data(), name.size() * sizeof(WCHAR));
  out[name.size()] = 0;
}

// Each call that touches the store takes mutex_ and runs Ready first, then resolves the handle
// into a KeyObject copy. Access rights are fixed when a handle is opened and checked on each call,
// while elevation is checked again wherever keys are made or deleted.
class SqliteRegistry final : public IRegistry {
 public:
  // Ready's status is dropped here. Each call runs Ready again, so a database that cannot be
  // opened now is tried again on the next call.
  SqliteRegistry(const MachineRoot& machine, const RegistryOptions& options)
      : store_(machine.RegistryFile(), RegistryStore::Options{options.busyTimeoutMs}),
        is64_(machine.Is64BitWindows()),
        arch_(machine.Arch()),
        user_(Utf8ToUtf16(machine.UserName())) {
    std::lock_guard<std::mutex> lock(mutex_);
    Ready();
  }

  // Each handle this registry made is taken out of the shared table, so its value can no longer
  // reach any key.
  ~SqliteRegistry() override {
    for (const auto& [value, object] : OpenKeys().Snapshot())
      if (object->registry == id_) OpenKeys().Remove(value);
  }

  LSTATUS OpenKeyEx(HKEY key, WStringView subKey, DWORD options, REGSAM sam, HKEY* result) override;
  LSTATUS CreateKeyEx(HKEY key, WStringView subKey, DWORD options, REGSAM sam, HKEY* result,
                      DWORD* disposition) override;
  LSTATUS CloseKey(HKEY key) override;
  LSTATUS QueryValueEx(HKEY key, WStringView valueName, DWORD* type, BYTE* data, DWORD* cbData) override;
  LSTATUS SetValueEx(HKEY key, WStringView valueName, DWORD type, const BYTE* data, DWORD cbData) override;
  LSTATUS DeleteValue(HKEY key, WStringView valueName) override;
  LSTATUS DeleteKeyEx(HKEY key, WStringView subKey, REGSAM sam) override;
  LSTATUS DeleteTree(HKEY key, WStringView subKey) override;
  LSTATUS EnumKeyEx(HKEY key, DWORD index, WCHAR* name, DWORD* cchName) override;
  LSTATUS EnumValue(HKEY key, DWORD index, WCHAR* name, DWORD* cchName, DWORD* type, BYTE* data,
                    DWORD* cbData) override;
  LSTATUS QueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLen, DWORD* values, DWORD* maxValueNameLen,
                       DWORD* maxValueLen, QWORD* lastWriteTime) override;

 private:
  enum class Walk { Open, Create };

  LSTATUS Ready();
  LSTATUS Seed();
  LSTATUS Resolve(HKEY key, KeyObject* object);
  HKEY AddHandle(KeyObject object);
  REGSAM MaximumAllowed(bool writable) const;
  LSTATUS Grant(REGSAM sam, bool writable, REGSAM* granted) const;
  LSTATUS ChooseView(REGSAM sam, bool handleView32, bool* view32) const;

  LSTATUS Step(Position* at, WStringView name, Walk mode, bool isVolatile, bool elevated, bool* created);
  LSTATUS WalkDown(Position start, std::span<const WString> names, bool view32, Walk mode, bool isVolatile,
                   bool elevated, Position* out, bool* created);
  LSTATUS StartOfWalk(const KeyObject& parent, bool view32, std::vector<WString>* names, Position* start);
  LSTATUS UserRoot(Position* out);
  LSTATUS ConfigRoot(Position* out);
  LSTATUS ClassesRoots(Position* user, bool* hasUser, Position* machine);
  LSTATUS FindClassCopies(std::span<const WString> classPath, bool view32, ClassCopies* copies);
  LSTATUS ValueTarget(const KeyObject& object, KeyId* id);
  LSTATUS MergedSubKeys(const KeyObject& object, std::vector<RegistryStore::SubKey>* list);
  LSTATUS MergedValues(const KeyObject& object, std::vector<RegistryStore::Value>* list);
  LSTATUS DeleteAt(const Position& target, bool tree);

  const std::uint64_t id_ = g_nextRegistry.fetch_add(1);
  std::mutex mutex_;
  RegistryStore store_;
  bool is64_;
  WindowsArch arch_;
  WString user_;
  // QueryValueEx reuses this buffer for a value's bytes; it is only touched under mutex_.
  std::vector<BYTE> scratch_;
};

// Open gets Seed as its callback for filling the database. StartCall runs on every call once the
// store is open.
LSTATUS SqliteRegistry::Ready() {
  if (LSTATUS s = store_.Open([this](RegistryStore&) { return Seed(); })) return s;
  store_.StartCall();
  return ERROR_SUCCESS;
}

// Entries for the other architecture are skipped. On 32-bit Windows, an entry is written once in
// the only view, except that an entry for the 32-bit view alone is skipped. On 64-bit Windows, a
// Both entry is written twice, 64-bit view first, and the second write goes through WalkDown's
// Wow6432Node redirection where RegistryPath calls for it; any other entry is written once in its
// own view.
LSTATUS SqliteRegistry::Seed() {
  for (const SeedEntry& e : RegistrySeed(user_)) {
    if ((e.arch == SeedArch::X64 && arch_ != WindowsArch::X64) ||
        (e.arch == SeedArch::X86 && arch_ != WindowsArch::X86))
      continue;
    std::vector<bool> views;  // view32 per write
    if (!is64_) {
      if (e.view != SeedView::Wow32) views = {false};
    } else if (e.view == SeedView::Both) {
      views = {false, true};
    } else {
      views = {e.view == SeedView::Wow32};
    }
    // The text before the first backslash names the root. A key of just "HKLM" gives no names, so
    // its value goes on the root itself.
    const size_t slash = e.key.find(u'\\');
    const WStringView rootName = WStringView(e.key).substr(0, slash);
    std::vector<WString> names;
    if (LSTATUS s = RegistryPath::Split(
            slash == WString::npos ? WStringView() : WStringView(e.key).substr(slash + 1), &names))
      return s;
    Position root;
    if (rootName == u"HKLM") {
      root = {RegistryStore::kMachineRootId, Node::MachineRoot, false, true};
    } else if (rootName == u"HKU") {
      root = {RegistryStore::kUsersRootId, Node::UsersRoot, false, true};
    } else {  // HKCU, created with the user's hive
      // Any root name other than HKLM and HKU is taken as HKCU. The user's SID key is created with
      // elevated set, like every other seed walk.
      bool created = false;
      const std::vector<WString> sid = {WString(RegistryPath::kUserSid)};
      if (LSTATUS s = WalkDown({RegistryStore::kUsersRootId, Node::UsersRoot, false, true}, sid, false,
                               Walk::Create, false, true, &root, &created))
        return s;
    }
    for (bool view32 : views) {
      Position key;
      bool created = false;
      if (LSTATUS s = WalkDown(root, names, view32, Walk::Create, false, true, &key, &created)) return s;
      // An entry without a value name only makes sure the key exists.
      if (e.name) {
        if (LSTATUS s =
                store_.SetValue(key.id, *e.name, e.type, e.data.data(), static_cast<DWORD>(e.data.size())))
          return s;
      }
    }
  }
  return ERROR_SUCCESS;
}

HKEY SqliteRegistry::AddHandle(KeyObject object) {
  object.registry = id_;
  return OpenKeys().Add<HKEY>(std::make_shared<KeyObject>(std::move(object)));
}

// A key the caller may write (the user's own hive) gets every right, as does any key in an
// elevated process; anyone else gets read rights.
REGSAM SqliteRegistry::MaximumAllowed(bool writable) const {
  return writable || IsProcessElevated() ? KEY_ALL_ACCESS : KEY_READ;
}

// Example: sam 0x80000200 (GENERIC_READ with KEY_WOW64_32KEY) loses its view bit, becomes KEY_READ
// 0x20019 once the generic bit is cleared, and is granted. KEY_SET_VALUE on an HKLM key fails with
// ERROR_ACCESS_DENIED in a process that is not elevated. MAXIMUM_ALLOWED on the same key yields
// KEY_READ instead of failing, unless other write bits were asked for too.
LSTATUS SqliteRegistry::Grant(REGSAM sam, bool writable, REGSAM* granted) const {
  REGSAM access = sam & ~kViewBits;
  if (access & kGenericRead) access |= KEY_READ;
  if (access & kGenericWrite) access |= KEY_WRITE;
  if (access & kGenericExecute) access |= KEY_EXECUTE;
  if (access & kGenericAll) access |= KEY_ALL_ACCESS;
  access &= ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll);
  if (access & MAXIMUM_ALLOWED) access = (access & ~MAXIMUM_ALLOWED) | MaximumAllowed(writable);
  if ((access & kWriteRights) && !writable && !IsProcessElevated()) return ERROR_ACCESS_DENIED;
  *granted = access;
  return ERROR_SUCCESS;
}

LSTATUS SqliteRegistry::ChooseView(REGSAM sam, bool handleView32, bool* view32) const {
  // On 32-bit Windows there is one view and the flags mean nothing.
  if (!is64_) {
    *view32 = false;
    return ERROR_SUCCESS;
  }
  if ((sam & kViewBits) == kViewBits) return ERROR_INVALID_PARAMETER;
  if (sam & KEY_WOW64_64KEY)
    *view32 = false;
  else if (sam & KEY_WOW64_32KEY)
    *view32 = true;
  else
    *view32 = handleView32;  // a relative open stays in its parent's view
  return ERROR_SUCCESS;
}

// In Create mode, a missing child is made: only below the user's hive unless the process is
// elevated, and only as volatile below a volatile parent. *created is reset on each step, so after
// a walk it tells only whether the last step created a key.
LSTATUS SqliteRegistry::Step(Position* at, WStringView name, Walk mode, bool isVolatile, bool elevated,
                             bool* created) {
  KeyId child = 0;
  LSTATUS s = store_.FindChild(at->id, name, &child);
  *created = false;
  if (s == ERROR_FILE_NOT_FOUND && mode == Walk::Create) {
    if (!at->userHive && !elevated) return ERROR_ACCESS_DENIED;
    bool parentVolatile = false;
    if ((s = store_.IsVolatile(at->id, &parentVolatile))) return s;
    if (parentVolatile && !isVolatile) return ERROR_CHILD_MUST_BE_VOLATILE;
    if ((s = store_.CreateChild(at->id, name, isVolatile, &child))) return s;
    *created = true;
  } else if (s) {
    return s;
  }
  // Hive keys (HKLM\SOFTWARE, HKU\<SID>, ...) and the 32-bit view's SOFTWARE stay put.
  const bool hive = at->node == Node::MachineRoot || at->node == Node::UsersRoot ||
                    (at->node == Node::MachineSoftware && EqualsNoCase(name, RegistryPath::kWow6432Node));
  // Stepping from HKU into the user's SID marks the position, and every position below it, as part
  // of the user's hive.
  const bool intoUser = at->node == Node::UsersRoot && EqualsNoCase(name, RegistryPath::kUserSid);
  *at = {child, RegistryPath::ChildNode(at->node, name), at->userHive || intoUser, hive};
  return ERROR_SUCCESS;
}

LSTATUS SqliteRegistry::WalkDown(Position start, std::span<const WString> names, bool view32, Walk mode,
                                 bool isVolatile, bool elevated, Position* out, bool* created) {
  *created = false;
  // A handle may still name a key that has been deleted. Checking the start here stops creation
  // from going below such a key, and stops an empty path from opening it again.
  if (mode == Walk::Create || names.empty()) {
    // Nothing may be created below a key that is gone.
    if (LSTATUS s = store_.KeyExists(start.id)) return s;
  }
  const bool redirect = is64_ && view32;
  Position at = start;
  for (size_t i = 0; i < names.size(); ++i) {
    LSTATUS s = ERROR_SUCCESS;
    // In the 32-bit view on 64-bit Windows, RegistryPath decides before each name whether the walk
    // first steps into Wow6432Node. The node is then set to Other, so the same point cannot
    // redirect a second time.
    if (redirect && RegistryPath::RedirectsBefore(at.node, names.subspan(i))) {
      s = Step(&at, RegistryPath::kWow6432Node, mode, isVolatile, elevated, created);
      at.node = Node::Other;
    }
    if (!s) s = Step(&at, names[i], mode, isVolatile, elevated, created);
    // If the start key is itself gone, its KeyExists status is returned instead of the subkey's
    // not-found status.
    if (s == ERROR_FILE_NOT_FOUND && mode == Walk::Open) {
      // Opening below a deleted key reports the deletion.
      const LSTATUS exists = store_.KeyExists(start.id);
      return exists ? exists : s;
    }
    if (s) return s;
  }
  // A path that ends on a redirected node takes one more step into Wow6432Node. An empty path
  // never does, so reopening a key keeps it where it is.
  if (redirect && !names.empty() && RegistryPath::RedirectsAtEnd(at.node)) {
    if (LSTATUS s = Step(&at, RegistryPath::kWow6432Node, mode, isVolatile, elevated, created)) return s;
    at.node = Node::Other;
  }
  *out = at;
  return ERROR_SUCCESS;
}

// Windows redirects by the full path: a handle in the 64-bit view asked for a subkey in
// the 32-bit view walks again from the hive root.
LSTATUS SqliteRegistry::StartOfWalk(const KeyObject& parent, bool view32, std::vector<WString>* names,
                                    Position* start) {
  *start = parent.pos;
  // Only a 64-bit-view handle on an ordinary key that is asked for the 32-bit view needs this. The
  // key's full path from its hive root is put in front of the names, and any root other than HKLM
  // is taken to be HKU.
  if (!is64_ || !view32 || parent.view32 || parent.pos.node != Node::Other) return ERROR_SUCCESS;
  KeyId root = 0;
  std::vector<WString> path;
  if (LSTATUS s = store_.PathOf(parent.pos.id, &root, &path)) return s;
  path.insert(path.end(), names->begin(), names->end());
  *names = std::move(path);
  if (root == RegistryStore::kMachineRootId)
    *start = {root, Node::MachineRoot, false, true};
  else
    *start = {root, Node::UsersRoot, false, true};
  return ERROR_SUCCESS;
}

// The key is opened, never created, so if HKU\<SID> is missing, HKEY_CURRENT_USER fails with the
// walk's status.
LSTATUS SqliteRegistry::UserRoot(Position* out) {
  const WString sid(RegistryPath::kUserSid);
  bool created = false;
  return WalkDown({RegistryStore::kUsersRootId, Node::UsersRoot, false, true},
                  std::span<const WString>(&sid, 1), false, Walk::Open, false, false, out, &created);
}

// HKEY_CURRENT_CONFIG is this fixed path under HKLM, opened in the 64-bit view and never created.
LSTATUS SqliteRegistry::ConfigRoot(Position* out) {
  static const std::vector<WString> path = {u"SYSTEM", u"CurrentControlSet", u"Hardware Profiles",
                                            u"Current"};
  bool created = false;
  return WalkDown({RegistryStore::kMachineRootId, Node::MachineRoot, false, true}, path, false, Walk::Open,
                  false, false, out, &created);
}

LSTATUS SqliteRegistry::ClassesRoots(Position* user, bool* hasUser, Position* machine) {
  static const std::vector<WString> userPath = {u"Software", u"Classes"};
  static const std::vector<WString> machinePath = {u"SOFTWARE", u"Classes"};
  bool created = false;
  Position userRoot;
  LSTATUS s = UserRoot(&userRoot);
  if (!s) s = WalkDown(userRoot, userPath, false, Walk::Open, false, false, user, &created);
  // Missing user classes are allowed and only clear hasUser. Any other failure ends the call, and
  // so do missing machine classes.
  if (s && s != ERROR_FILE_NOT_FOUND) return s;
  *hasUser = s == ERROR_SUCCESS;
  return WalkDown({RegistryStore::kMachineRootId, Node::MachineRoot, false, true}, machinePath, false,
                  Walk::Open, false, false, machine, &created);
}

// Both lookups use the given view. A missing copy only leaves its flag false, so when both copies
// are missing this still succeeds and the caller decides what to do.
LSTATUS SqliteRegistry::FindClassCopies(std::span<const WString> classPath, bool view32,
                                        ClassCopies* copies) {
  Position userClasses, machineClasses;
  bool hasUserClasses = false;
  if (LSTATUS s = ClassesRoots(&userClasses, &hasUserClasses, &machineClasses)) return s;
  bool created = false;
  *copies = {};
  if (hasUserClasses) {
    const LSTATUS s =
        WalkDown(userClasses, classPath, view32, Walk::Open, false, false, &copies->user, &created);
    if (s && s != ERROR_FILE_NOT_FOUND) return s;
    copies->hasUser = s == ERROR_SUCCESS;
  }
  const LSTATUS s =
      WalkDown(machineClasses, classPath, view32, Walk::Open, false, false, &copies->machine, &created);
  if (s && s != ERROR_FILE_NOT_FOUND) return s;
  copies->hasMachine = s == ERROR_SUCCESS;
  return ERROR_SUCCESS;
}

LSTATUS SqliteRegistry::Resolve(HKEY key, KeyObject* object) {
  if (!IsPredefined(key)) {
    const std::shared_ptr<KeyObject> open = OpenKeys().Lookup(key);
    if (!open || open->registry != id_) return ERROR_INVALID_HANDLE;
    *object = *open;
    return ERROR_SUCCESS;
  }
  *object = {};
  object->view32 = is64_;  // our processes are 32-bit
  if (key == HKEY_LOCAL_MACHINE) {
    object->pos = {RegistryStore::kMachineRootId, Node::MachineRoot, false, true};
  } else if (key == HKEY_USERS) {
    object->pos = {RegistryStore::kUsersRootId, Node::UsersRoot, false, true};
  } else if (key == HKEY_CURRENT_USER) {
    if (LSTATUS s = UserRoot(&object->pos)) return s;
  } else if (key == HKEY_CURRENT_CONFIG) {
    if (LSTATUS s = ConfigRoot(&object->pos)) return s;
  } else if (key == HKEY_CLASSES_ROOT) {
    // HKEY_CLASSES_ROOT starts as a merged key with an empty classPath and no bound copies.
    object->merged = true;
  } else {
    return ERROR_INVALID_HANDLE;  // HKEY_PERFORMANCE_DATA is not emulated
  }
  // The predefined keys have whatever access the caller may have.
  object->access = MaximumAllowed(!object->merged && object->pos.userHive);
  return ERROR_SUCCESS;
}

// The key whose values a handle reads and writes: for HKEY_CLASSES_ROOT the user's copy
// when there is one, else the machine's.
LSTATUS SqliteRegistry::ValueTarget(const KeyObject& object, KeyId* id) {
  if (!object.merged) {
    *id = object.pos.id;
    return ERROR_SUCCESS;
  }
  if (object.userCopy) {
    *id = object.userCopy;
    return ERROR_SUCCESS;
  }
  // Without a bound user copy, the copies are looked up again, so a user copy made since the open
  // takes over the values. Failing that, the bound machine copy is used. HKEY_CLASSES_ROOT itself
  // has no binding and falls back to the machine's Classes key.
  ClassCopies copies;
  if (LSTATUS s = FindClassCopies(object.classPath, object.view32, &copies)) return s;
  if (copies.hasUser)
    *id = copies.user.id;
  else if (object.machineCopy)
    *id = object.machineCopy;
  else if (copies.hasMachine && object.classPath.empty())
    *id = copies.machine.id;
  else
    return ERROR_KEY_DELETED;
  return ERROR_SUCCESS;
}

LSTATUS SqliteRegistry::MergedSubKeys(const KeyObject& object, std::vector<RegistryStore::SubKey>* list) {
  ClassCopies copies;
  if (LSTATUS s = FindClassCopies(object.classPath, object.view32, &copies)) return s;
  std::vector<RegistryStore::SubKey> user, machine;
  // A user copy bound at open is listed from its id even if it is no longer found by its path;
  // otherwise the copy found now is used.
  const KeyId userId = object.userCopy ? object.userCopy : (copies.hasUser ? copies.user.id : 0);
  if (userId)
    if (LSTATUS s = store_.SubKeys(userId, &user)) return s;
  if (copies.hasMachine)
    if (LSTATUS s = store_.SubKeys(copies.machine.id, &machine)) return s;
  if (!userId && !copies.hasMachine) return ERROR_KEY_DELETED;
  // Both lists are sorted; the user's name wins where both have the key.
  list->clear();
  size_t i = 0, j = 0;
  // The merge compares folds. With user folds [a, c] and machine folds [b, c], the result is a, b,
  // c, and the user's c replaces the machine's c because their folds match.
  while (i < user.size() || j < machine.size()) {
    if (j == machine.size() || (i < user.size() && user[i].fold <= machine[j].fold)) {
      if (j < machine.size() && user[i].fold == machine[j].fold) ++j;
      list->push_back(std::move(user[i++]));
    } else {
      list->push_back(std::move(machine[j++]));
    }
  }
  return ERROR_SUCCESS;
}

LSTATUS SqliteRegistry::MergedValues(const KeyObject& object, std::vector<RegistryStore::Value>* list) {
  ClassCopies copies;
  if (LSTATUS s = FindClassCopies(object.classPath, object.view32, &copies)) return s;
  std::vector<RegistryStore::Value> machine;
  const KeyId userId = object.userCopy ? object.userCopy : (copies.hasUser ? copies.user.id : 0);
  list->clear();
  if (userId)
    if (LSTATUS s = store_.Values(userId, list)) return s;
  if (copies.hasMachine)
    if (LSTATUS s = store_.Values(copies.machine.id, &machine)) return s;
  if (!userId && !copies.hasMachine) return ERROR_KEY_DELETED;
  // The user's values first, then the machine's that the user has not overridden.
  const size_t userCount = list->size();
  // Each machine value is checked only against the user's values, so a fold is kept once: with
  // user {x} and machine {x, y}, the list is x (the user's), then y. The cost grows with the
  // product of the two counts.
  for (auto& v : machine) {
    const bool shadowed = std::any_of(list->begin(), list->begin() + static_cast<std::ptrdiff_t>(userCount),
                                      [&](const RegistryStore::Value& u) { return u.fold == v.fold; });
    if (!shadowed) list->push_back(std::move(v));
  }
  return ERROR_SUCCESS;
}

LSTATUS SqliteRegistry::OpenKeyEx(HKEY key, WStringView subKey, DWORD options, REGSAM sam, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (LSTATUS s = Ready()) {
    *result = nullptr;
    return s;
  }
  KeyObject parent;
  if (LSTATUS s = Resolve(key, &parent)) return s;
  *result = nullptr;
  std::vector<WString> names;
  if (LSTATUS s = RegistryPath::Split(subKey, &names)) return s;
  KeyObject object;
  if (LSTATUS s = ChooseView(sam, parent.view32, &object.view32)) return s;

  // A merged open checks both copies now and binds the handle to each copy that exists. Write
  // rights come only with a user copy, unless the process is elevated.
  if (parent.merged) {
    object.merged = true;
    object.classPath = parent.classPath;
    object.classPath.insert(object.classPath.end(), names.begin(), names.end());
    ClassCopies copies;
    if (LSTATUS s = FindClassCopies(object.classPath, object.view32, &copies)) return s;
    if (!copies.hasUser && !copies.hasMachine) return ERROR_FILE_NOT_FOUND;
    if (LSTATUS s = Grant(sam, copies.hasUser, &object.access)) return s;
    object.userCopy = copies.hasUser ? copies.user.id : 0;
    object.machineCopy = copies.hasMachine ? copies.machine.id : 0;
  } else {
    bool created = false;
    Position start;
    if (LSTATUS s = StartOfWalk(parent, object.view32, &names, &start)) return s;
    if (LSTATUS s = WalkDown(start, names, object.view32, Walk::Open, false, false, &object.pos, &created))
      return s;
    if (LSTATUS s = Grant(sam, object.pos.userHive, &object.access)) return s;
  }
  *result = AddHandle(std::move(object));
  return ERROR_SUCCESS;
}

LSTATUS SqliteRegistry::CreateKeyEx(HKEY key, WStringView subKey, DWORD options, REGSAM sam, HKEY* result,
                                    DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (LSTATUS s = Ready()) {
    *result = nullptr;
    return s;
  }
  KeyObject parent;
  if (LSTATUS s = Resolve(key, &parent)) return s;
  *result = nullptr;
  if (options & REG_OPTION_CREATE_LINK) return ERROR_NOT_SUPPORTED;  // symbolic links are not emulated
  std::vector<WString> names;
  if (LSTATUS s = RegistryPath::Split(subKey, &names)) return s;
  KeyObject object;
  if (LSTATUS s = ChooseView(sam, parent.view32, &object.view32)) return s;
  const bool isVolatile = (options & REG_OPTION_VOLATILE) != 0;
  const bool elevated = IsProcessElevated();

  // Every walk below runs in one store transaction, so a failure part way through leaves none of
  // the keys behind, even ones already made.
  if (LSTATUS s = store_.Begin()) return s;
  bool created = false;
  LSTATUS s = ERROR_SUCCESS;
  if (parent.merged) {
    object.merged = true;
    object.classPath = parent.classPath;
    object.classPath.insert(object.classPath.end(), names.begin(), names.end());
    ClassCopies copies;
    s = FindClassCopies(object.classPath, object.view32, &copies);
    // A key is created only when neither copy exists. It goes into the machine's classes, which
    // Step allows only for an elevated process.
    if (!s && !copies.hasUser && !copies.hasMachine) {
      // New keys made through HKEY_CLASSES_ROOT go to the machine's classes.
      Position userClasses, machineClasses;
      bool hasUserClasses = false;
      s = ClassesRoots(&userClasses, &hasUserClasses, &machineClasses);
      if (!s)
        s = WalkDown(machineClasses, object.classPath, object.view32, Walk::Create, isVolatile, elevated,
                     &copies.machine, &created);
      copies.hasMachine = !s;
    }
    // A key just made under the machine's classes has no user copy, so write rights need
    // elevation, which creating the key already required.
    if (!s) s = Grant(sam, copies.hasUser, &object.access);
    object.userCopy = copies.hasUser ? copies.user.id : 0;
    object.machineCopy = copies.hasMachine ? copies.machine.id : 0;
  } else {
    Position start;
    s = StartOfWalk(parent, object.view32, &names, &start);
    if (!s)
      s = WalkDown(start, names, object.view32, Walk::Create, isVolatile, elevated, &object.pos, &created);
    if (!s) s = Grant(sam, object.pos.userHive, &object.access);
  }
  if (s) {
    store_.Rollback();
    return s;
  }
  // A failed commit gives no handle and leaves *result null.
  if (LSTATUS c = store_.Commit()) return c;
  // created reports only on the last name of the path, and that name is new whenever any earlier
  // part of the path was.
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = AddHandle(std::move(object));
  return ERROR_SUCCESS;
}

LSTATUS SqliteRegistry::CloseKey(HKEY key) {
  // Predefined keys are never in the table, so closing one always succeeds.
  if (IsPredefined(key)) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> lock(mutex_);
  // Only this registry takes its keys out, under mutex_, so the key found is the one removed.
  const std::shared_ptr<KeyObject> open = OpenKeys().Lookup(key);
  if (!open || open->registry != id_) return ERROR_INVALID_HANDLE;
  OpenKeys().Remove(key);
  return ERROR_SUCCESS;
}

LSTATUS SqliteRegistry::QueryValueEx(HKEY key, WStringView valueName, DWORD* type, BYTE* data,
                                     DWORD* cbData) {
  if (data && !cbData) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (LSTATUS s = Ready()) return s;
  KeyObject object;
  if (LSTATUS s = Resolve(key, &object)) return s;
  if (!(object.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  KeyId id = 0;
  if (LSTATUS s = ValueTarget(object, &id)) return s;
  DWORD storedType = 0;
  // GetValue fills scratch_ with the whole value on each call, even when only the size is asked
  // for.
  if (LSTATUS s = store_.GetValue(id, valueName, &storedType, &scratch_)) return s;
  const DWORD size = static_cast<DWORD>(scratch_.size());
  if (data) {
    // Example: asking for an 8-byte REG_QWORD with *cbData of 4 sets *cbData to 8 and sets the
    // type, returns ERROR_MORE_DATA and leaves the buffer alone. With data null, the size and type
    // are simply reported.
    if (*cbData < size) {
      *cbData = size;
      if (type) *type = storedType;
      return ERROR_MORE_DATA;
    }
    if (size) std::memcpy(data, scratch_.data(), size);
  }
  if (cbData) *cbData = size;
  if (type) *type = storedType;
  return ERROR_SUCCESS;
}

LSTATUS SqliteRegistry::SetValueEx(HKEY key, WStringView valueName, DWORD type, const BYTE* data,
                                   DWORD cbData) {
  // Null data is accepted only with a size of 0.
  if (!data && cbData) return ERROR_NOACCESS;
  if (valueName.size() > RegistryPath::kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (LSTATUS s = Ready()) return s;
  KeyObject object;
  if (LSTATUS s = Resolve(key, &object)) return s;
  if (!(object.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  KeyId id = 0;
  if (LSTATUS s = ValueTarget(object, &id)) return s;
  return store_.SetValue(id, valueName, type, data, cbData);
}

LSTATUS SqliteRegistry::DeleteValue(HKEY key, WStringView valueName) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (LSTATUS s = Ready()) return s;
  KeyObject object;
  if (LSTATUS s = Resolve(key, &object)) return s;
  if (!(object.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  KeyId id = 0;
  if (LSTATUS s = ValueTarget(object, &id)) return s;
  return store_.DeleteValue(id, valueName);
}

LSTATUS SqliteRegistry::DeleteAt(const Position& target, bool tree) {
  // Hive roots and hive keys are never deleted, not even by an elevated process.
  if (target.hive) return ERROR_ACCESS_DENIED;
  if (!target.userHive && !IsProcessElevated()) return ERROR_ACCESS_DENIED;
  // When tree is true, the target is removed together with everything below it.
  return tree ? store_.DeleteTree(target.id, true) : store_.DeleteKey(target.id);
}

LSTATUS SqliteRegistry::DeleteKeyEx(HKEY key, WStringView subKey, REGSAM sam) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (LSTATUS s = Ready()) return s;
  KeyObject object;
  if (LSTATUS s = Resolve(key, &object)) return s;
  std::vector<WString> names;
  if (LSTATUS s = RegistryPath::Split(subKey, &names)) return s;
  bool view32 = false;
  if (LSTATUS s = ChooseView(sam, object.view32, &view32)) return s;

  Position target;
  if (object.merged) {
    std::vector<WString> path = object.classPath;
    path.insert(path.end(), names.begin(), names.end());
    // Deleting the handle's own key needs DELETE on the handle, while a named subkey needs no
    // right on the handle.
    if (names.empty() && !(object.access & DELETE_)) return ERROR_ACCESS_DENIED;
    if (path.empty()) return ERROR_ACCESS_DENIED;  // HKEY_CLASSES_ROOT itself
    ClassCopies copies;
    // Example: with HKCR\.foo in both copies, the first delete removes the user's copy, and
    // HKCR\.foo then shows the machine's copy. A second call deletes that one, which needs
    // elevation.
    if (LSTATUS s = FindClassCopies(path, view32, &copies)) return s;
    // The user's copy goes first; the machine's is what is left after it.
    if (names.empty() && object.userCopy)
      target = {object.userCopy, Node::Other, true, false};
    else if (copies.hasUser)
      target = copies.user;
    else if (copies.hasMachine)
      target = copies.machine;
    else
      return names.empty() ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
  } else if (names.empty()) {
    if (!(object.access & DELETE_)) return ERROR_ACCESS_DENIED;
    target = object.pos;
  } else {
    bool created = false;
    Position start;
    if (LSTATUS s = StartOfWalk(object, view32, &names, &start)) return s;
    if (LSTATUS s = WalkDown(start, names, view32, Walk::Open, false, false, &target, &created)) return s;
  }
  return DeleteAt(target, false);
}

LSTATUS SqliteRegistry::DeleteTree(HKEY key, WStringView subKey) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (LSTATUS s = Ready()) return s;
  KeyObject object;
  if (LSTATUS s = Resolve(key, &object)) return s;
  std::vector<WString> names;
  if (LSTATUS s = RegistryPath::Split(subKey, &names)) return s;

  if (names.empty()) {
    // Empties the key itself: its subkeys and values go, the key stays.
    constexpr REGSAM needed = KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_SET_VALUE;
    if ((object.access & needed) != needed) return ERROR_ACCESS_DENIED;
    if (object.merged && object.classPath.empty()) return ERROR_ACCESS_DENIED;  // all of HKEY_CLASSES_ROOT
    KeyId id = 0;
    if (LSTATUS s = ValueTarget(object, &id)) return s;
    // HKLM and HKU themselves are refused, but the key behind HKEY_CURRENT_USER may be emptied.
    if (!object.merged && (object.pos.node == Node::MachineRoot || object.pos.node == Node::UsersRoot))
      return ERROR_ACCESS_DENIED;
    return store_.DeleteTree(id, false);
  }
  Position target;
  // The user's copy is the target when there is one, else the machine's copy.
  if (object.merged) {
    std::vector<WString> path = object.classPath;
    path.insert(path.end(), names.begin(), names.end());
    ClassCopies copies;
    if (LSTATUS s = FindClassCopies(path, object.view32, &copies)) return s;
    if (copies.hasUser)
      target = copies.user;
    else if (copies.hasMachine)
      target = copies.machine;
    else
      return ERROR_FILE_NOT_FOUND;
  } else {
    // The walk starts at the handle's key in the handle's own view, and DeleteAt then removes the
    // key with everything below it.
    bool created = false;
    if (LSTATUS s = WalkDown(object.pos, names, object.view32, Walk::Open, false, false, &target, &created))
      return s;
  }
  return DeleteAt(target, true);
}

LSTATUS SqliteRegistry::EnumKeyEx(HKEY key, DWORD index, WCHAR* name, DWORD* cchName) {
  if (!name || !cchName) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (LSTATUS s = Ready()) return s;
  KeyObject object;
  if (LSTATUS s = Resolve(key, &object)) return s;
  if (!(object.access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  WString found;
  if (object.merged) {
    std::vector<RegistryStore::SubKey> list;
    if (LSTATUS s = MergedSubKeys(object, &list)) return s;
    // The merged list is built afresh on each call, so keys added or removed between calls shift
    // the indexes.
    if (index >= list.size()) return ERROR_NO_MORE_ITEMS;
    found = std::move(list[index].name);
  } else if (LSTATUS s = store_.SubKeyAt(object.pos.id, index, &found)) {
    return s;
  }
  // Example: for a subkey named Run, a *cchName of 3 gives ERROR_MORE_DATA and copies nothing. A
  // *cchName of 4 copies Run with its terminator and sets *cchName to 3.
  if (found.size() + 1 > *cchName) return ERROR_MORE_DATA;
  CopyName(found, name);
  *cchName = static_cast<DWORD>(found.size());
  return ERROR_SUCCESS;
}

LSTATUS SqliteRegistry::EnumValue(HKEY key, DWORD index, WCHAR* name, DWORD* cchName, DWORD* type, BYTE* data,
                                  DWORD* cbData) {
  if (!name || !cchName || (data && !cbData)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (LSTATUS s = Ready()) return s;
  KeyObject object;
  if (LSTATUS s = Resolve(key, &object)) return s;
  if (!(object.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  RegistryStore::Value value;
  if (object.merged) {
    std::vector<RegistryStore::Value> list;
    if (LSTATUS s = MergedValues(object, &list)) return s;
    if (index >= list.size()) return ERROR_NO_MORE_ITEMS;
    value = std::move(list[index]);
  } else if (LSTATUS s = store_.ValueAt(object.pos.id, index, &value)) {
    return s;
  }
  const DWORD size = static_cast<DWORD>(value.data.size());
  // A short name buffer leaves the name alone but still reports the data's type and size.
  if (value.name.size() + 1 > *cchName) {
    if (cbData) *cbData = size;
    if (type) *type = value.type;
    return ERROR_MORE_DATA;
  }
  CopyName(value.name, name);
  *cchName = static_cast<DWORD>(value.name.size());
  if (type) *type = value.type;
  // Unlike a short name buffer, a short data buffer returns ERROR_MORE_DATA only after the name,
  // its length and the type have been written.
  if (data) {
    if (*cbData < size) {
      *cbData = size;
      return ERROR_MORE_DATA;
    }
    if (size) std::memcpy(data, value.data.data(), size);
  }
  if (cbData) *cbData = size;
  return ERROR_SUCCESS;
}

LSTATUS SqliteRegistry::QueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLen, DWORD* values,
                                     DWORD* maxValueNameLen, DWORD* maxValueLen, QWORD* lastWriteTime) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (LSTATUS s = Ready()) return s;
  KeyObject object;
  if (LSTATUS s = Resolve(key, &object)) return s;
  if (!(object.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  RegistryStore::Counts counts;
  // Counts for a merged key come from the merged lists, so a fold present in both copies counts
  // once. The write time is that of the key ValueTarget picks, and it stays at Counts' default if
  // it cannot be read.
  if (object.merged) {
    std::vector<RegistryStore::SubKey> keys;
    std::vector<RegistryStore::Value> vals;
    if (LSTATUS s = MergedSubKeys(object, &keys)) return s;
    if (LSTATUS s = MergedValues(object, &vals)) return s;
    counts.subKeys = static_cast<DWORD>(keys.size());
    counts.values = static_cast<DWORD>(vals.size());
    for (const auto& k : keys)
      counts.maxSubKeyLen = std::max(counts.maxSubKeyLen, static_cast<DWORD>(k.name.size()));
    for (const auto& v : vals) {
      counts.maxValueNameLen = std::max(counts.maxValueNameLen, static_cast<DWORD>(v.name.size()));
      counts.maxValueLen = std::max(counts.maxValueLen, static_cast<DWORD>(v.data.size()));
    }
    KeyId id = 0;
    RegistryStore::Counts own;
    if (!ValueTarget(object, &id) && !store_.GetCounts(id, &own)) counts.lastWriteTime = own.lastWriteTime;
  } else if (LSTATUS s = store_.GetCounts(object.pos.id, &counts)) {
    return s;
  }
  if (subKeys) *subKeys = counts.subKeys;
  if (maxSubKeyLen) *maxSubKeyLen = counts.maxSubKeyLen;
  if (values) *values = counts.values;
  if (maxValueNameLen) *maxValueNameLen = counts.maxValueNameLen;
  if (maxValueLen) *maxValueLen = counts.maxValueLen;
  if (lastWriteTime) *lastWriteTime = counts.lastWriteTime;
  return ERROR_SUCCESS;
}

}  // namespace

// Each call makes a new instance with its own id, so handles from one instance are invalid in
// another. A database that fails to open here is not reported until the first call.
std::shared_ptr<IRegistry> OpenMachineRegistry(const MachineRoot& machine, const RegistryOptions& options) {
  return std::make_shared<SqliteRegistry>(machine, options);
}

}  // namespace Kavrel::Platform
