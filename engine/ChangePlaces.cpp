/*
 * Reads, restores and describes the places a planned repair changes, dispatching on the change's
 * place kind. The kinds are registry values, files, whole registry keys (certificates are handled
 * as keys under the user's store), the zone map, a zone's security level and services. A reader
 * returns a PlaceState: whether the place exists, a type word whose meaning depends on the kind,
 * and bytes. It returns nullopt when the place cannot be read. A restorer puts back a state read
 * earlier. Registry keys are saved as text lines of hex names and data that RestoreTree replays.
 * DescribeChange and PlaceMatchesPlan compare the current state with the change's planned state.
 */
#include "engine/ChangePlaces.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "common/Digest.h"
#include "engine/RegistryEntry.h"
#include "engine/RegistryKey.h"
#include "engine/Wow64Scope.h"
#include "engine/ZoneOperations.h"
#include "platform/crypt32/CertBlob.h"
#include "platform/crypt32/CertStore.h"
#include "platform/kernel/File.h"
#include "platform/kernel/HexText.h"
#include "platform/kernel/Text.h"
#include "platform/registry/Registry.h"
#include "platform/services/Services.h"

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::Platform;

// Both paths are under HKEY_CURRENT_USER, where the zone readers and restorers open them.
// kZonesKey ends in a backslash so a zone digit can be appended.
constexpr WStringView kZoneMapKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap";
constexpr WStringView kZonesKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\";
// Larger places than these are not kept: no setting the repairs touch comes near.
constexpr std::size_t kMaxPlaceBytes = 64 << 20;

// ---- registry values

bool OpenValueKey(const PlannedChange& change, bool create, ScopedRegKey& key) {
  const std::optional<RegistryKeyPath> path = ParseRegistryKeyPath(change.location);
  if (!path) return false;
  // The change's registryView is or-ed into every access, so reads and restores reach the same
  // view the repair wrote.
  const REGSAM access = KEY_READ | KEY_SET_VALUE | change.registryView;
  LSTATUS status = RegOpenKeyExW(path->root, path->subKey.c_str(), 0, access, key.Receive());
  // A missing key is created only when asked to, which RestoreRegistryValue does only for a value
  // that existed.
  if (status != ERROR_SUCCESS && create)
    status = RegCreateKeyExW(path->root, path->subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                             key.Receive(), nullptr);
  return status == ERROR_SUCCESS;
}

std::optional<PlaceState> ReadValue(HKEY key, const WString& name) {
  DWORD type = 0;
  DWORD size = 0;
  const LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
  // A missing value is a valid state: absent, type 0, no data.
  if (status == ERROR_FILE_NOT_FOUND) return PlaceState{};
  // A value over the size limit is treated as unreadable instead of being copied.
  if (status != ERROR_SUCCESS || size > kMaxPlaceBytes) return std::nullopt;
  std::string data(size, '\0');
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  // The second query may return fewer bytes than the first reported, so the buffer is cut to what
  // was written.
  data.resize(size);
  return PlaceState{true, type, std::move(data)};
}

// How many keys at the end of the path are missing, the key's own included, so that
// putting an absence back removes the keys a repair created.
std::uint32_t MissingKeys(HKEY root, WString subKey, REGSAM view) {
  // Each pass cuts off the last path segment. For example, A\B\C where only A exists gives 2.
  std::uint32_t missing = 0;
  while (!subKey.empty()) {
    ScopedRegKey key;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ | view, key.Receive()) == ERROR_SUCCESS) break;
    ++missing;
    const std::size_t slash = subKey.rfind(u'\\');
    subKey.resize(slash == WString::npos ? 0 : slash);
  }
  return missing;
}

// A missing value's type says how many keys at the end of its path are missing too.
std::optional<PlaceState> ReadRegistryValue(const PlannedChange& change) {
  const std::optional<RegistryKeyPath> path = ParseRegistryKeyPath(change.location);
  if (!path) return std::nullopt;
  ScopedRegKey key;
  // With the key open, the value's own state is returned. Otherwise the absent state carries the
  // missing-key count in type, which RestoreRegistryValue later passes to RemoveCreatedKeys.
  if (OpenValueKey(change, false, key)) return ReadValue(key.Get(), Utf8ToUtf16(change.valueName));
  PlaceState missing;
  missing.type = MissingKeys(path->root, path->subKey, change.registryView);
  return missing;
}

// Removes the `count` keys at the end of the path when they are empty.
void RemoveCreatedKeys(HKEY root, WString subKey, REGSAM view, std::uint32_t count) {
  // Each step deletes only a key that has no values and no subkeys, then moves to its parent. A
  // key that cannot be opened, is not empty, or fails to delete stops the walk, so keys that hold
  // anything are never removed.
  for (std::uint32_t i = 0; i < count && !subKey.empty(); ++i) {
    ScopedRegKey key;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ | view, key.Receive()) != ERROR_SUCCESS) return;
    DWORD subKeys = 0, values = 0;
    if (RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS ||
        subKeys || values)
      return;
    key.Receive();  // closed before it goes
    if (RegDeleteKeyExW(root, subKey.c_str(), view, 0) != ERROR_SUCCESS) return;
    const std::size_t slash = subKey.rfind(u'\\');
    subKey.resize(slash == WString::npos ? 0 : slash);
  }
}

bool RestoreRegistryValue(const PlannedChange& change, const PlaceState& state) {
  ScopedRegKey key;
  // An existing key is needed only when the value has to be written back. If there is no key, an
  // absent state is already in place.
  if (!OpenValueKey(change, state.exists, key)) return !state.exists;  // no key: no value to remove
  const WString name = Utf8ToUtf16(change.valueName);
  if (!state.exists) {
    const LSTATUS status = RegDeleteValueW(key.Get(), name.c_str());
    // The key is closed before RemoveCreatedKeys tries to delete it.
    key.Receive();
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return false;
    if (const std::optional<RegistryKeyPath> path = ParseRegistryKeyPath(change.location))
      RemoveCreatedKeys(path->root, path->subKey, change.registryView, state.type);
    return true;
  }
  // The saved type and raw bytes are written back unchanged.
  return RegSetValueExW(key.Get(), name.c_str(), 0, state.type, reinterpret_cast<const BYTE*>(state.data.data()),
                        static_cast<DWORD>(state.data.size())) == ERROR_SUCCESS;
}

std::string DescribeRegistryValue(const PlaceState& state) {
  const std::string_view data = state.data;
  switch (state.type) {
    case REG_DWORD: {
      // A REG_DWORD of any other length falls through to the generic hex form.
      if (data.size() != 4) break;
      // The four bytes are read little-endian: 01 00 00 00 gives 1, shown as "REG_DWORD 0x1 (1)".
      const std::uint32_t value = static_cast<unsigned char>(data[0]) | static_cast<unsigned char>(data[1]) << 8 |
                                  static_cast<unsigned char>(data[2]) << 16 |
                                  static_cast<std::uint32_t>(static_cast<unsigned char>(data[3])) << 24;
      char text[48];
      std::snprintf(text, sizeof text, "REG_DWORD 0x%x (%u)", value, value);
      return text;
    }
    case REG_SZ:
    case REG_EXPAND_SZ: {
      // The bytes are read as little-endian UTF-16 pairs. An odd trailing byte is ignored and
      // trailing zero characters are trimmed.
      WString text(data.size() / 2, u'\0');
      for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<WCHAR>(static_cast<unsigned char>(data[2 * i]) | static_cast<unsigned char>(data[2 * i + 1]) << 8);
      while (!text.empty() && text.back() == u'\0') text.pop_back();
      return std::string(state.type == REG_SZ ? "REG_SZ \"" : "REG_EXPAND_SZ \"") + Utf16ToUtf8(text) + "\"";
    }
    case REG_BINARY:
      // At most the first 64 bytes are shown in hex, followed by "..." when there are more.
      return "REG_BINARY " + LowerHex(data.substr(0, 64)) + (data.size() > 64 ? "..." : "");
    default:
      break;
  }
  return "type " + std::to_string(state.type) + " " + LowerHex(data.substr(0, 64)) + (data.size() > 64 ? "..." : "");
}

// ---- files

WString FilePath(const PlannedChange& change) { return Utf8ToUtf16(change.location); }

std::optional<PlaceState> ReadFilePlace(const PlannedChange& change) {
  // Built from change.nativeFiles and held for the whole read, as in RestoreFile and
  // DigestMatches, so every file call runs under the same setting.
  const Wow64Scope view(change.nativeFiles);
  const WString path = FilePath(change);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A missing file or folder is the absent state; any other open error makes the place
    // unreadable.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? std::optional<PlaceState>(PlaceState{})
                                                                          : std::nullopt;
  }
  std::optional<PlaceState> state;
  LARGE_INTEGER size;
  // A file whose size cannot be read, or that is over the limit, leaves the state empty, so the
  // result is nullopt.
  if (GetFileSizeEx(file, &size) && static_cast<std::uint64_t>(size.QuadPart) <= kMaxPlaceBytes) {
    std::string content(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    // An empty file skips the read; otherwise one read must return the whole size.
    if (content.empty() || (ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &read, nullptr) &&
                            read == content.size()))
      state = PlaceState{true, 0, std::move(content)};
  }
  CloseHandle(file);
  return state;
}

// The old content beside the file, flushed, then renamed over it: the file holds either
// what it held or what it held before the repair.
bool RestoreFile(const PlannedChange& change, const PlaceState& state) {
  const Wow64Scope view(change.nativeFiles);
  const WString path = FilePath(change);
  // An absent state means the file was not there before, so it is deleted. A file that is already
  // gone counts as success.
  if (!state.exists) return DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
  // The staged copy sits in the same folder as the target, so the final rename stays on one
  // volume.
  const WString staged = path + u".kavrel-undo";
  HANDLE file = CreateFileW(staged.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = (state.data.empty() || (WriteFile(file, state.data.data(), static_cast<DWORD>(state.data.size()),
                                              &written, nullptr) &&
                                    written == state.data.size())) &&
            FlushFileBuffers(file);
  CloseHandle(file);
  // MOVEFILE_WRITE_THROUGH makes the call return only after the move has reached the disk.
  ok = ok && MoveFileExW(staged.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  // On any failure the staged copy is removed; a failed move leaves the target as it was.
  if (!ok) DeleteFileW(staged.c_str());
  return ok;
}

// ---- registry keys: the key and every key and value below it, one line each, in the
// order the registry lists them

void SnapshotKey(HKEY key, REGSAM view, const std::string& path, std::string& out) {
  // Writes one "K <hex path>" line per key, with an empty path for the top key. Then comes one "V
  // <hex name> <decimal type> <hex data>" line per value, then each subkey in turn. For example, a
  // top key with a type 4 value named "A" starts "K \nV 41 4 ".
  out += "K " + LowerHex(path) + "\n";
  for (DWORD i = 0;; ++i) {
    // 16384 characters hold the longest value name the registry allows, with its terminator. The
    // data itself is read afterwards by name through ReadValue.
    WCHAR name[16384];
    DWORD length = 16384;
    DWORD type = 0;
    DWORD size = 0;
    if (RegEnumValueW(key, i, name, &length, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    const std::optional<PlaceState> value = ReadValue(key, WString(name, length));
    // A value that disappears or cannot be read between the enumeration and the read is left out
    // of the snapshot.
    if (!value || !value->exists) continue;
    out += "V " + LowerHex(Utf16ToUtf8(WStringView(name, length))) + " " + std::to_string(value->type) + " " +
           LowerHex(value->data) + "\n";
  }
  for (DWORD i = 0;; ++i) {
    // 256 characters hold the registry's longest key name with its terminator.
    WCHAR name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    ScopedRegKey child;
    // A subkey that cannot be opened is left out, together with everything under it.
    if (RegOpenKeyExW(key, WString(name, length).c_str(), 0, KEY_READ | view, child.Receive()) != ERROR_SUCCESS)
      continue;
    SnapshotKey(child.Get(), view, (path.empty() ? "" : path + "\\") + Utf16ToUtf8(WStringView(name, length)), out);
  }
}

// The key's snapshot; absent, the type counts the keys missing at the end of its path.
std::optional<PlaceState> ReadTree(HKEY root, const WString& subKey, REGSAM view) {
  ScopedRegKey key;
  const LSTATUS status = RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ | view, key.Receive());
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND)
    return PlaceState{false, MissingKeys(root, subKey, view), {}};
  if (status != ERROR_SUCCESS) return std::nullopt;
  PlaceState state;
  state.exists = true;
  SnapshotKey(key.Get(), view, "", state.data);
  return state;
}

bool DeleteTree(HKEY root, const WString& subKey, REGSAM view) {
  const std::size_t slash = subKey.rfind(u'\\');
  ScopedRegKey parent;
  // A parent that cannot be opened is taken to mean the key is absent, which counts as success.
  if (slash != WString::npos &&
      RegOpenKeyExW(root, subKey.substr(0, slash).c_str(), 0, KEY_ALL_ACCESS | view, parent.Receive()) != ERROR_SUCCESS)
    return true;  // no parent: no key
  const WString leaf = slash == WString::npos ? subKey : subKey.substr(slash + 1);
  // A key directly under the root has no parent handle and is deleted from the root itself.
  const LSTATUS status = RegDeleteTreeW(parent.Get() ? parent.Get() : root, leaf.c_str());
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

// Puts the key back exactly as the snapshot has it: what is there now goes first, and an
// absent key takes the empty keys above it that were missing with it.
bool RestoreTree(HKEY root, const WString& subKey, REGSAM view, const PlaceState& state) {
  // The current key is removed first, so the replay produces exactly the snapshot instead of
  // merging into what is there.
  if (!DeleteTree(root, subKey, view)) return false;
  if (!state.exists) {
    const std::size_t slash = subKey.rfind(u'\\');
    // type - 1 is used because DeleteTree already removed the key itself; a type of 1 means only
    // that key was missing. For example, type 3 for A\B\C removes B, then A, each only if empty.
    if (state.type > 1 && slash != WString::npos) RemoveCreatedKeys(root, subKey.substr(0, slash), view, state.type - 1);
    return true;
  }
  ScopedRegKey current;
  std::size_t at = 0;
  while (at < state.data.size()) {
    std::size_t end = state.data.find('\n', at);
    if (end == std::string::npos) end = state.data.size();
    const std::string line = state.data.substr(at, end - at);
    at = end + 1;
    // A K line opens the key at that path under subKey, creating it if needed, and the V lines
    // after it write into that key.
    if (line.rfind("K ", 0) == 0) {
      const std::optional<std::string> path = FromLowerHex(line.substr(2));
      if (!path) return false;
      const WString key = subKey + (path->empty() ? WString() : u"\\" + Utf8ToUtf16(*path));
      if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_SET_VALUE | view,
                          nullptr, current.Receive(), nullptr) != ERROR_SUCCESS)
        return false;
    } else if (line.rfind("V ", 0) == 0 && current.Get()) {
      const std::size_t space1 = line.find(' ', 2);
      const std::size_t space2 = space1 == std::string::npos ? space1 : line.find(' ', space1 + 1);
      if (space2 == std::string::npos) return false;
      const std::optional<std::string> name = FromLowerHex(line.substr(2, space1 - 2));
      const std::optional<std::string> data = FromLowerHex(line.substr(space2 + 1));
      if (!name || !data) return false;
      // The decimal type between the two spaces, for example "4" for REG_DWORD.
      const DWORD type = static_cast<DWORD>(std::stoul(line.substr(space1 + 1, space2 - space1 - 1)));
      if (RegSetValueExW(current.Get(), Utf8ToUtf16(*name).c_str(), 0, type,
                         reinterpret_cast<const BYTE*>(data->data()), static_cast<DWORD>(data->size())) != ERROR_SUCCESS)
        return false;
    } else {
      // Any other line fails the restore. Snapshots end with a newline, so the loop ends without
      // meeting an empty last line.
      return false;
    }
  }
  return true;
}

std::optional<PlaceState> ReadTreePlace(const PlannedChange& change) {
  const std::optional<RegistryKeyPath> path = ParseRegistryKeyPath(change.location);
  if (!path) return std::nullopt;
  return ReadTree(path->root, path->subKey, change.registryView);
}

bool RestoreTreePlace(const PlannedChange& change, const PlaceState& state) {
  const std::optional<RegistryKeyPath> path = ParseRegistryKeyPath(change.location);
  return path && RestoreTree(path->root, path->subKey, change.registryView, state);
}

// ---- the zone map: the user's ZoneMap key; the type is the zone the site is in

std::optional<PlaceState> ReadZoneMap(const PlannedChange& change) {
  // The whole ZoneMap key is saved so undo can put it back. type holds the zone the site resolves
  // to now, which is what PlaceMatchesPlan compares.
  std::optional<PlaceState> state = ReadTree(HKEY_CURRENT_USER, WString(kZoneMapKey), 0);
  if (!state) return std::nullopt;
  state->type = static_cast<std::uint32_t>(ZoneOfUrl(Utf8ToUtf16(change.location)));
  return state;
}

bool RestoreZoneMap(const PlannedChange& /*change*/, PlaceState state) {
  state.type = 0;  // the key is put back, never the keys above it taken away
  return RestoreTree(HKEY_CURRENT_USER, WString(kZoneMapKey), 0, state);
}

// ---- a zone's security level: the user's key of the zone; the type is the level

WString ZoneKey(const PlannedChange& change) { return WString(kZonesKey) + Utf8ToUtf16(change.location); }

std::optional<PlaceState> ReadZoneLevel(const PlannedChange& change) {
  std::optional<PlaceState> state = ReadTree(HKEY_CURRENT_USER, ZoneKey(change), 0);
  if (!state) return std::nullopt;
  // A zone is one digit; anything else is no place this program writes.
  if (change.location.size() != 1 || change.location[0] < '0' || change.location[0] > '4') return std::nullopt;
  std::int32_t level = -1;
  // Only the zone's current level is requested; a failing call makes the place unreadable.
  if (FAILED(GetZoneLevels(static_cast<std::uint32_t>(change.location[0] - '0'), &level, nullptr))) return std::nullopt;
  // The level indexes kLevelNames in DescribeState; for example, 3 is shown as "level medium".
  state->type = static_cast<std::uint32_t>(level);
  return state;
}

bool RestoreZoneLevel(const PlannedChange& change, PlaceState state) {
  // type carried the level only for comparison. Setting it to 0 keeps RestoreTree from removing
  // any keys above the zone key.
  state.type = 0;
  return RestoreTree(HKEY_CURRENT_USER, ZoneKey(change), 0, state);
}

// ---- services

std::optional<PlaceState> ReadService(const PlannedChange& change) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  // A manager that cannot be opened makes the place unreadable, while a service that cannot be
  // opened reads as absent.
  if (!manager) return std::nullopt;
  std::optional<PlaceState> state;
  if (SC_HANDLE service = OpenServiceW(manager, Utf8ToUtf16(change.location).c_str(), SERVICE_ALL_ACCESS)) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                             &needed))
      state = PlaceState{true, status.dwCurrentState, {}};
    CloseServiceHandle(service);
  } else {
    state = PlaceState{};
  }
  CloseServiceHandle(manager);
  return state;
}

bool RestoreService(const PlannedChange& change, const PlaceState& state) {
  const std::optional<PlaceState> now = ReadService(change);
  // If the service is gone now, the restore succeeds only if it was absent before too.
  if (!now || !now->exists) return !state.exists;
  const bool wasRunning = state.type == SERVICE_RUNNING || state.type == SERVICE_START_PENDING;
  const bool running = now->type == SERVICE_RUNNING || now->type == SERVICE_START_PENDING;
  // Only running versus not running is restored. A start-pending state counts as running;
  // stop-pending and paused states count as stopped.
  if (wasRunning == running) return true;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return false;
  bool ok = false;
  if (SC_HANDLE service = OpenServiceW(manager, Utf8ToUtf16(change.location).c_str(), SERVICE_ALL_ACCESS)) {
    SERVICE_STATUS status{};
    // The request is not followed by a wait for the new state; the call being accepted counts as
    // success.
    ok = wasRunning ? StartServiceW(service, 0, nullptr) : ControlService(service, SERVICE_CONTROL_STOP, &status);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return ok;
}

const char* ServiceStateName(std::uint32_t state) {
  switch (state) {
    case SERVICE_STOPPED: return "stopped";
    case SERVICE_START_PENDING: return "starting";
    case SERVICE_STOP_PENDING: return "stopping";
    case SERVICE_RUNNING: return "running";
    // Every other state, including the pause- and continue-pending ones, is shown as paused.
    default: return "paused";
  }
}

bool DigestMatches(const PlannedChange& change) {
  const std::size_t colon = change.afterDigest.find(':');
  if (colon == std::string::npos) return false;
  const std::string algorithm = change.afterDigest.substr(0, colon);
  // Any algorithm name other than md5 or sha1 is treated as SM3. The digest text after the colon
  // is lower-cased before the comparison, so "sha1:AB12" is compared as "ab12".
  const DigestAlgorithm which = algorithm == "md5"    ? DigestAlgorithm::MD5
                                : algorithm == "sha1" ? DigestAlgorithm::SHA1
                                                      : DigestAlgorithm::SM3;
  std::string expected = change.afterDigest.substr(colon + 1);
  for (char& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const Wow64Scope view(change.nativeFiles);
  return FileDigest(FilePath(change), which) == expected;
}

// Indexed by a zone's security level as ReadZoneLevel stores it; 6 and above is shown as unknown.
const char* const kLevelNames[] = {"custom", "low", "medium-low", "medium", "medium-high", "high"};

std::string ZoneName(const std::string& zone) {
  static const char* const kZoneNames[] = {"My Computer", "Local intranet", "Trusted sites", "Internet",
                                           "Restricted sites"};
  // For example, "3" gives " (Internet)"; any text that is not a single digit from 0 to 4 gives
  // nothing.
  return zone.size() == 1 && zone[0] >= '0' && zone[0] <= '4' ? std::string(" (") + kZoneNames[zone[0] - '0'] + ")"
                                                               : "";
}

// "ROOT" of HKCU\Software\Microsoft\SystemCertificates\ROOT\Certificates\<thumbprint>.
std::string CertificateStore(const std::string& key) {
  constexpr std::string_view kStores = "\\SystemCertificates\\";
  const std::size_t at = key.find(kStores);
  if (at == std::string::npos) return "?";
  const std::size_t from = at + kStores.size();
  // For example, ...\SystemCertificates\Root\Certificates\<thumbprint> gives "ROOT". When no
  // backslash follows the store name, the rest of the key is taken.
  std::string store = key.substr(from, key.find('\\', from) - from);
  // As the stores are named everywhere else: "ROOT", "CA".
  for (char& c : store) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return store;
}

// "3 values in 2 keys".
std::string DescribeTree(const std::string& snapshot) {
  std::size_t keys = 0, values = 0;
  // Visits the start of each line. The break below ends the loop at the last line before find's
  // npos + 1 could wrap back to 0.
  for (std::size_t at = 0; at < snapshot.size(); at = snapshot.find('\n', at) + 1) {
    if (snapshot.compare(at, 2, "K ") == 0) ++keys;
    if (snapshot.compare(at, 2, "V ") == 0) ++values;
    if (snapshot.find('\n', at) == std::string::npos) break;
  }
  return std::to_string(values) + (values == 1 ? " value in " : " values in ") + std::to_string(keys) +
         (keys == 1 ? " key" : " keys");
}

}  // namespace

std::optional<PlaceState> ReadPlace(const PlannedChange& change) {
  switch (change.place) {
    case ChangePlace::kRegistryValue: return ReadRegistryValue(change);
    case ChangePlace::kFile: return ReadFilePlace(change);
    case ChangePlace::kZoneMapping: return ReadZoneMap(change);
    case ChangePlace::kService: return ReadService(change);
    // Packages have no readable state: DescribeState shows nothing for them, and PlaceMatchesPlan
    // accepts them outright.
    case ChangePlace::kPackage: return std::nullopt;
    case ChangePlace::kRegistryTree:
    // Certificates are registry keys under the user's store, so they are read and restored as
    // whole trees.
    case ChangePlace::kCertificate: return ReadTreePlace(change);
    case ChangePlace::kZoneLevel: return ReadZoneLevel(change);
  }
  return std::nullopt;
}

bool RestorePlace(const PlannedChange& change, const PlaceState& state) {
  switch (change.place) {
    case ChangePlace::kRegistryValue: return RestoreRegistryValue(change, state);
    case ChangePlace::kFile: return RestoreFile(change, state);
    case ChangePlace::kZoneMapping: return RestoreZoneMap(change, state);
    case ChangePlace::kService: return RestoreService(change, state);
    case ChangePlace::kPackage: return false;
    case ChangePlace::kRegistryTree:
    case ChangePlace::kCertificate: return RestoreTreePlace(change, state);
    case ChangePlace::kZoneLevel: return RestoreZoneLevel(change, state);
  }
  return false;
}

std::string DescribePlace(const PlannedChange& change) {
  switch (change.place) {
    case ChangePlace::kRegistryValue:
      // Any nonzero registryView is labelled as the 64-bit view.
      return "registry " + change.location + " \\ " + (change.valueName.empty() ? "(default)" : change.valueName) +
             (change.registryView ? " (64-bit view)" : "");
    case ChangePlace::kFile: return "file " + change.location;
    case ChangePlace::kZoneMapping: return "zone mapping of " + change.location;
    case ChangePlace::kService: return "service " + change.location;
    case ChangePlace::kPackage: return "package " + change.location;
    case ChangePlace::kRegistryTree:
      return "registry key " + change.location + (change.registryView ? " (64-bit view)" : "");
    case ChangePlace::kZoneLevel: return "security level of zone " + change.location + ZoneName(change.location);
    case ChangePlace::kCertificate:
      return "certificate \"" + change.valueName + "\" in the user's " + CertificateStore(change.location) + " store";
  }
  return change.location;
}

std::string DescribeState(const PlannedChange& change, const std::optional<PlaceState>& state) {
  // An unreadable place is marked as such, except a package, which never has a state to show.
  if (!state) return change.place == ChangePlace::kPackage ? "" : "(cannot be read)";
  switch (change.place) {
    case ChangePlace::kRegistryValue: return state->exists ? DescribeRegistryValue(*state) : "(absent)";
    case ChangePlace::kFile:
      return state->exists ? std::to_string(state->data.size()) + " bytes, sha1 " +
                                 TextDigest(state->data, DigestAlgorithm::SHA1)
                           : "(absent)";
    // The zone is printed as signed, so a stored -1 is shown as "zone -1".
    case ChangePlace::kZoneMapping: return "zone " + std::to_string(static_cast<std::int32_t>(state->type));
    case ChangePlace::kService: return state->exists ? ServiceStateName(state->type) : "(no such service)";
    case ChangePlace::kPackage: return "";
    case ChangePlace::kRegistryTree: return state->exists ? DescribeTree(state->data) : "(absent)";
    case ChangePlace::kZoneLevel:
      // Out-of-range levels are shown as unknown, including -1 stored as a large unsigned value.
      return state->type < std::size(kLevelNames) ? std::string("level ") + kLevelNames[state->type] : "level unknown";
    case ChangePlace::kCertificate:
      // The thumbprint is the last segment of the key path, taken from the location rather than
      // from the state.
      return state->exists ? "installed, sha1 " + change.location.substr(change.location.rfind('\\') + 1) : "(absent)";
  }
  return "";
}

std::string DescribeChange(const PlannedChange& change) {
  // The current state is read live. The after side is the planned state, or the plan's text when
  // no state is set.
  const std::string before = DescribeState(change, ReadPlace(change));
  const std::string after = change.after ? DescribeState(change, change.after) : change.afterText;
  // An empty before text, as for packages, drops the arrow: "package X: <after>".
  return DescribePlace(change) + ": " + (before.empty() ? "" : before + " -> ") + after;
}

PlaceState SingleValueKey(std::string_view valueName, std::uint32_t type, std::string_view data) {
  // A one-key, one-value snapshot in SnapshotKey's format, so PlaceMatchesPlan can compare it byte
  // for byte with a ReadTree snapshot of such a key.
  return PlaceState{true, 0, "K \nV " + LowerHex(valueName) + " " + std::to_string(type) + " " + LowerHex(data) + "\n"};
}

std::optional<PlannedChange> CertificateAddition(std::u16string_view store, std::string_view der,
                                                 std::u16string_view shownName) {
  const WString key = UserCertificateKey(store, der);
  // An empty key from UserCertificateKey means no change is planned.
  if (key.empty()) return std::nullopt;
  PlannedChange change;
  change.place = ChangePlace::kCertificate;
  // location is the full HKCU key path, while valueName carries only the name shown to the user.
  change.location = "HKCU\\" + Utf16ToUtf8(key);
  change.valueName = Utf16ToUtf8(shownName);
  // The planned state is the key holding one REG_BINARY value named "Blob" with the serialized
  // certificate.
  change.after = SingleValueKey("Blob", REG_BINARY, SerializeCertificateBlob(der));
  return change;
}

bool PlaceMatchesPlan(const PlannedChange& change) {
  if (change.place == ChangePlace::kPackage) return true;
  // A change with a planned digest is checked by hashing the file, not by comparing a read state.
  if (!change.afterDigest.empty()) return DigestMatches(change);
  const std::optional<PlaceState> now = ReadPlace(change);
  if (!now || !change.after) return false;
  // A planned removal of a value needs only the value to be gone, whatever keys remain.
  if (change.place == ChangePlace::kRegistryValue && !change.after->exists) return !now->exists;
  // A zone mapping is compared by the zone the site lands in: the map's other
  // keys are not the repair's to say.
  if (change.place == ChangePlace::kZoneMapping || change.place == ChangePlace::kZoneLevel)
    return now->type == change.after->type;
  // An absent key is absent however many keys above it are missing.
  if (change.place == ChangePlace::kRegistryTree || change.place == ChangePlace::kCertificate)
    return now->exists == change.after->exists && now->data == change.after->data;
  if (change.place == ChangePlace::kService)
    return now->exists && (now->type == SERVICE_RUNNING) == (change.after->type == SERVICE_RUNNING);
  // Registry values, and files without a planned digest, compare their whole states.
  return *now == *change.after;
}

}  // namespace Kavrel::Assistant
