// The task service over the machine root: task files below C:\Windows\System32\Tasks
// and the scheduler's cache keys in the registry.
#include <cerrno>
#include <fstream>
#include <random>
#include <system_error>

#include "platform/kernel/Elevation.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/kernel/WinPath.h"
#include "platform/registry/Registry.h"
#include "platform/taskschd/TaskScheduler.h"

namespace Kavrel::Platform {
namespace {

// Windows path of the task store; TaskFolder appends a URI such as "\Sub\Name" directly, so the
// constant has no trailing backslash.
constexpr WCHAR kTasksFolder[] = u"C:\\Windows\\System32\\Tasks";
constexpr WCHAR kTaskCache[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Schedule\\TaskCache";
// Every cache key is opened with this flag, so 32-bit and 64-bit callers share one TaskCache.
constexpr REGSAM kCacheView = KEY_WOW64_64KEY;

// The well-known groups a principal may name, by the names the scheduler resolves.
struct KnownGroup {
  WStringView name;
  WStringView sid;
};
// Names are kept in lower case because RegisterTaskDefinition compares them against Lower(userId);
// the qualified and the bare spelling of a group give the same SID.
constexpr KnownGroup kKnownGroups[] = {
    {u"builtin\\administrators", u"S-1-5-32-544"},
    {u"administrators", u"S-1-5-32-544"},
    {u"builtin\\users", u"S-1-5-32-545"},
    {u"users", u"S-1-5-32-545"},
};

// Folds only ASCII A to Z and passes every other character through, which covers the names in
// kKnownGroups.
WString Lower(WStringView text) {
  WString out(text);
  for (WCHAR& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<WCHAR>(c - u'A' + u'a');
  return out;
}

// Rejects "." and "..", control characters below 0x20 and every character Windows forbids in a
// file name, both slashes included, so a name can never reach into another folder.
bool IsValidTaskName(WStringView name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (WCHAR c : name)
    if (c < 0x20 || WStringView(u"\\/:*?\"<>|").find(c) != WStringView::npos) return false;
  return true;
}

// Any errno not listed becomes E_FAIL.
HRESULT FromErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return E_ACCESSDENIED;
    case ENOENT:
    case ENOTDIR:
      return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case ENOSPC:
      return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    default:
      return E_FAIL;
  }
}

// Builds a random GUID in registry form: 32 uppercase hex digits with a dash before digits 8, 12,
// 16 and 20, giving 8-4-4-4-12 groups and 38 characters with the braces.
WString NewGuid() {
  std::random_device random;
  std::uniform_int_distribution<int> digit(0, 15);
  WString guid = u"{";
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) guid += u'-';
    guid += u"0123456789ABCDEF"[digit(random)];
  }
  return guid + u"}";
}

// Writes the FF FE mark, then each UTF-16 unit low byte first: u'A' (0x0041) becomes 41 00. Units
// are copied one by one, so surrogate pairs stay intact.
std::string Utf16LeWithBom(WStringView text) {
  std::string bytes = "\xFF\xFE";
  for (WCHAR c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// Writes the file in one step: a partly written task is never seen.
HRESULT WriteWhole(const std::filesystem::path& file, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return FromErrno(ec.value());
  // The temporary shares the task's directory so the rename stays within one file system; the ".~"
  // prefix keeps it apart from the task's own name.
  const std::filesystem::path temporary = file.parent_path() / (".~" + file.filename().string());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return FromErrno(errno);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing before the check makes a write error such as a full disk show up here instead of at
    // an unchecked close.
    out.flush();
    if (!out) {
      const int error = errno;
      std::filesystem::remove(temporary, ec);
      return FromErrno(error);
    }
  }
  // Runs after the block has closed the stream, so every byte is written under the temporary name
  // before it replaces the task.
  std::filesystem::rename(temporary, file, ec);
  if (ec) {
    const int error = ec.value();
    std::filesystem::remove(temporary, ec);
    return FromErrno(error);
  }
  return S_OK;
}

// The byte count covers size() + 1 units so the stored REG_SZ keeps its terminating NUL; the text
// passed must therefore end in one.
LSTATUS SetString(HKEY key, const WCHAR* name, WStringView text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

// The cache keys of a task; failures only cost the cache, never the task.
void WriteCache(WStringView path, const TaskDefinition& definition) {
  HKEY tree = nullptr;
  // path already starts with a backslash ("\Name"), so it joins "Tree" without a separator.
  const WString treeKey = WString(kTaskCache) + u"\\Tree" + WString(path);
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, treeKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | kCacheView,
                      nullptr, &tree, nullptr) != ERROR_SUCCESS)
    return;
  // A 64-unit buffer holds a braced GUID; an Id that is missing, too long for the buffer or not
  // REG_SZ fails the query and is replaced by a new GUID, while a readable one is kept, so
  // re-registering a task keeps its Id.
  WString id(64, u'\0');
  DWORD size = static_cast<DWORD>(id.size() * sizeof(WCHAR));
  DWORD type = 0;
  if (RegQueryValueExW(tree, u"Id", nullptr, &type, reinterpret_cast<BYTE*>(id.data()), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    id = NewGuid();
    SetString(tree, u"Id", id);
  } else {
    id.resize(id.find(u'\0'));
  }
  RegCloseKey(tree);
  HKEY task = nullptr;
  const WString taskKey = WString(kTaskCache) + u"\\Tasks\\" + id;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, taskKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | kCacheView,
                      nullptr, &task, nullptr) == ERROR_SUCCESS) {
    SetString(task, u"Path", path);
    SetString(task, u"URI", path);
    if (!definition.author.empty()) SetString(task, u"Author", definition.author);
    RegCloseKey(task);
  }
  const WString logonKey = WString(kTaskCache) + u"\\Logon\\" + id;
  // The Logon key follows whether the task has triggers; only logon triggers are accepted, and
  // updating a task to none deletes a key left from before.
  if (!definition.triggers.empty()) {
    HKEY logon = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, logonKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | kCacheView,
                        nullptr, &logon, nullptr) == ERROR_SUCCESS)
      RegCloseKey(logon);
  } else {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, logonKey.c_str(), kCacheView, 0);
  }
}

// Reads the Id before deleting Tree so the Tasks and Logon keys it names can be found; without a
// readable REG_SZ Id only the Tree key goes.
void RemoveCache(WStringView path) {
  const WString treeKey = WString(kTaskCache) + u"\\Tree" + WString(path);
  HKEY tree = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, treeKey.c_str(), 0, KEY_ALL_ACCESS | kCacheView, &tree) !=
      ERROR_SUCCESS)
    return;
  WString id(64, u'\0');
  DWORD size = static_cast<DWORD>(id.size() * sizeof(WCHAR));
  DWORD type = 0;
  const bool hasId = RegQueryValueExW(tree, u"Id", nullptr, &type, reinterpret_cast<BYTE*>(id.data()),
                                      &size) == ERROR_SUCCESS &&
                     type == REG_SZ;
  RegCloseKey(tree);
  if (hasId) {
    id.resize(id.find(u'\0'));
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (WString(kTaskCache) + u"\\Tasks\\" + id).c_str(), kCacheView, 0);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (WString(kTaskCache) + u"\\Logon\\" + id).c_str(), kCacheView, 0);
  }
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, treeKey.c_str(), kCacheView, 0);
}

// One folder of the task store, known by its URI path; it holds no handles, so each call resolves
// files on the host again.
class TaskFolder : public ITaskFolder {
 public:
  explicit TaskFolder(WString path) : path_(std::move(path)) {}

  WString Path() const override { return path_; }

  HRESULT DeleteTask(WStringView name) override {
    // The name is checked before elevation, so a bad name gives E_INVALIDARG even to an unelevated
    // caller.
    if (!IsValidTaskName(name)) return E_INVALIDARG;
    if (!IsProcessElevated()) return E_ACCESSDENIED;
    const std::filesystem::path file = HostFile(name);
    std::error_code ec;
    if (file.empty() || !std::filesystem::is_regular_file(file, ec))
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // The file goes before the cache, so a failed removal leaves both in place.
    if (!std::filesystem::remove(file, ec)) return FromErrno(ec.value());
    RemoveCache(TaskPath(name));
    KAVREL_TRACE(system, "task %s deleted", Utf16ToUtf8(TaskPath(name)).c_str());
    return S_OK;
  }

  HRESULT RegisterTaskDefinition(WStringView name, const TaskDefinition& definition, LONG flags,
                                 WStringView userId, WStringView /*password*/, int logonType,
                                 WStringView /*sddl*/) override {
    // Only the validate, create and update bits are allowed, and create or update must be among
    // them: 0x6 and 0x3 pass, 0x1 alone or 0x8 give E_INVALIDARG.
    if (!IsValidTaskName(name) || (flags & ~(TASK_VALIDATE_ONLY | TASK_CREATE_OR_UPDATE)) != 0 ||
        (flags & TASK_CREATE_OR_UPDATE) == 0)
      return E_INVALIDARG;
    // Every content check runs before the elevation check, so TASK_VALIDATE_ONLY works for an
    // unelevated caller.
    for (const TaskTrigger& trigger : definition.triggers)
      if (trigger.type != TASK_TRIGGER_LOGON) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    if (definition.actions.empty()) return SCHED_E_MISSINGNODE;
    for (const TaskAction& action : definition.actions) {
      if (action.type != TASK_ACTION_EXEC) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
      if (action.path.empty()) return SCHED_E_MISSINGNODE;
    }
    WString groupSid;
    // The name is matched case-insensitively, so "Builtin\Administrators" and "ADMINISTRATORS"
    // give the same SID; for other logon types userId is kept as given.
    if (logonType == TASK_LOGON_GROUP) {
      for (const KnownGroup& group : kKnownGroups)
        if (Lower(userId) == group.name) groupSid = group.sid;
      if (groupSid.empty()) return HRESULT_FROM_WIN32(ERROR_NONE_MAPPED);
    }
    if (flags & TASK_VALIDATE_ONLY) return S_OK;
    if (!IsProcessElevated()) return E_ACCESSDENIED;

    const std::filesystem::path existing = HostFile(name);
    std::error_code ec;
    // An error from is_regular_file counts as a missing task.
    const bool exists = !existing.empty() && std::filesystem::is_regular_file(existing, ec);
    if (exists && !(flags & TASK_UPDATE)) return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    if (!exists && !(flags & TASK_CREATE)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

    const WString path = TaskPath(name);
    // The host path that decided existence is also the write target, so an update overwrites the
    // file that was found.
    const std::filesystem::path& file = existing;
    if (file.empty()) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    const HRESULT written =
        WriteWhole(file, Utf16LeWithBom(TaskXml(definition, path, groupSid, userId, logonType)));
    if (FAILED(written)) {
      KAVREL_TRACE(system, "task %s not written: 0x%08x", Utf16ToUtf8(path).c_str(),
                   static_cast<unsigned>(written));
      return written;
    }
    // The cache follows the file and its failures are ignored, so a written task counts as
    // registered even without cache keys.
    WriteCache(path, definition);
    KAVREL_TRACE(system, "task %s registered", Utf16ToUtf8(path).c_str());
    return S_OK;
  }

  HRESULT GetTaskXml(WStringView name, WString* xml) override {
    if (!IsValidTaskName(name)) return E_INVALIDARG;
    const std::filesystem::path file = HostFile(name);
    std::ifstream in(file, std::ios::binary);
    if (file.empty() || !in) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file without the FF FE mark gives SCHED_E_MISSINGNODE instead of being read in another
    // encoding.
    if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0) return SCHED_E_MISSINGNODE;
    xml->clear();
    // Pairs bytes low first after the mark and drops an odd final byte: FF FE 41 00 decodes to
    // "A".
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      xml->push_back(static_cast<WCHAR>(static_cast<unsigned char>(bytes[i]) |
                                        (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return S_OK;
  }

 private:
  // "\" and "Foo" give "\Foo"; "\Sub" and "Foo" give "\Sub\Foo".
  WString TaskPath(WStringView name) const {
    return (path_ == u"\\" ? path_ : path_ + u"\\") + WString(name);
  }
  // "\Sub\Foo" becomes "C:\Windows\System32\Tasks\Sub\Foo".
  WString WindowsFile(WStringView name) const { return WString(kTasksFolder) + TaskPath(name); }
  // The existing task's file whatever the case of its name (empty when the path is bad).
  std::filesystem::path HostFile(WStringView name) const { return ToHostPath(WindowsFile(name), false); }

  // As GetFolder normalized it: a leading backslash, and no trailing one unless it is the root.
  WString path_;
};

class TaskService : public ITaskService {
 public:
  // Only the server is checked; user, domain and password are ignored, and a second Connect keeps
  // the service connected.
  HRESULT Connect(WStringView server, WStringView, WStringView, WStringView) override {
    if (!server.empty()) return HRESULT_FROM_WIN32(ERROR_BAD_NETPATH);
    connected_ = true;
    return S_OK;
  }

  HRESULT GetFolder(WStringView path, std::shared_ptr<ITaskFolder>* folder) override {
    // Cleared first so every failure returns an empty folder.
    folder->reset();
    if (!connected_) return HRESULT_FROM_WIN32(ERROR_ONLY_IF_CONNECTED);
    if (path.empty() || path.front() != u'\\') return E_INVALIDARG;
    // Trailing backslashes are trimmed so "\Sub\" and "\Sub" name one folder, while "\" stays the
    // root.
    WString normal(path);
    while (normal.size() > 1 && normal.back() == u'\\') normal.pop_back();
    // The root always exists, as on Windows; other folders when their folder does.
    if (normal != u"\\" && !DirectoryExists(WString(kTasksFolder) + normal))
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    *folder = std::make_shared<TaskFolder>(normal);
    return S_OK;
  }

 private:
  // Set by Connect and never cleared.
  bool connected_ = false;
};

}  // namespace

// Each call makes a separate, unconnected service; connecting one connects no other.
HRESULT CreateTaskService(std::shared_ptr<ITaskService>* service) {
  *service = std::make_shared<TaskService>();
  return S_OK;
}

}  // namespace Kavrel::Platform
