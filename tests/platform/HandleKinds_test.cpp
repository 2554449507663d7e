// Handles of every kind side by side: a value of one kind means nothing to another
// kind's functions, each registry knows only the keys it opened, and window procedures
// may make and destroy windows while a destruction walks the windows.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/Handles.h"
#include "platform/registry/Registry.h"
#include "platform/resources/ResourceTable.h"
#include "platform/resources/Resources.h"
#include "platform/services/Services.h"
#include "platform/user/Menu.h"
#include "platform/user/Window.h"
#include "support/TempMachine.h"

using namespace Kavrel::Platform;

namespace {

// Every message HookedProc receives, with its window, in arrival order. SetUp clears it, so Count
// sees only the current test's messages.
std::vector<std::pair<HWND, UINT>> g_log;
// An optional per-test hook, run after each message is logged. SetUp and TearDown reset it, so
// TearDown's own destruction of leftover windows never runs a test's hook.
std::function<void(HWND, UINT)> g_onMessage;

// Logs the message, then runs the hook, then does default processing. A hook can therefore create
// or destroy windows from inside a WM_DESTROY, and default handling still follows.
LRESULT HookedProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  g_log.emplace_back(hwnd, msg);
  if (g_onMessage) g_onMessage(hwnd, msg);
  return DefWindowProcW(hwnd, msg, w, l);
}

// Registers the class once per test and unregisters it in TearDown, after any windows that are
// still alive have been destroyed, so none of the class remains at that point.
class HandleKindsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    g_onMessage = nullptr;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = HookedProc;
    wc.lpszClassName = u"KavrelHandleKinds";
    // Registration fails with 0 if the class is still registered, for example when a previous
    // TearDown did not run.
    ASSERT_NE(RegisterClassExW(&wc), 0);
  }
  void TearDown() override {
    g_onMessage = nullptr;
    // Windows destroyed by the test itself, or along with their parent, stay in created_, so each
    // one is checked before it is destroyed.
    for (HWND w : created_)
      if (IsWindow(w)) DestroyWindow(w);
    EXPECT_TRUE(UnregisterClassW(u"KavrelHandleKinds", nullptr));
  }
  // Records every window that was actually made, so TearDown can clean it up. With WS_CHILD the
  // window is a child of parent; the test names a style-0 window made with a parent "owned".
  // HWND_MESSAGE makes a message-only window.
  HWND Create(HWND parent, DWORD style = 0) {
    HWND w = CreateWindowExW(0, u"KavrelHandleKinds", u"", style, 0, 0, 10, 10, parent, nullptr, nullptr, nullptr);
    if (w) created_.push_back(w);
    return w;
  }
  // The bool comparison adds 0 or 1 to n, so this counts how often msg reached w. For example, it
  // is 1 for WM_DESTROY after one destruction.
  int Count(HWND w, UINT msg) const {
    int n = 0;
    for (const auto& [h, m] : g_log) n += h == w && m == msg;
    return n;
  }

  // A temporary machine root: WriteIconModule writes into its Root(), and the registry test opens
  // its Machine().
  Kavrel::Test::TempMachine machine_;
  std::vector<HWND> created_;
};

// A resource file holding one icon, to be opened as a module and to give an icon.
std::filesystem::path WriteIconModule(const std::filesystem::path& folder) {
  // These bytes are never read as pixels. Only their length goes into the group entry, and loading
  // the icon needs only the bytes to be present.
  const std::string image = "not really pixels";
  // A six-byte group header: a reserved 16-bit 0, then type 1, then an entry count of 1, each
  // little-endian.
  std::string group = {0, 0, 1, 0, 1, 0};  // reserved, type 1 (icon), one entry
  // Width 16, height 16, colour count 0, reserved 0, planes 1, and bit count 32 as a 16-bit value.
  group += std::string{16, 16, 0, 0, 1, 0, 32, 0};  // size, colours, planes, bit count
  // The image size as a little-endian 32-bit number. "not really pixels" is 17 bytes, so only the
  // low byte is non-zero.
  group += std::string{static_cast<char>(image.size()), 0, 0, 0};
  // The 16-bit id of the RT_ICON resource added below, so the group points at image 1.
  group += std::string{1, 0};  // the image's id
  // Collects resources by type, name and language 0. Serialize then yields the whole file's bytes.
  ResourceTableWriter w;
  w.Add(ResourceKey::Id(RESOURCE_ID(RT_ICON)), ResourceKey::Id(1), 0, image);
  w.Add(ResourceKey::Id(RESOURCE_ID(RT_GROUP_ICON)), ResourceKey::Id(1), 0, group);
  const auto file = folder / "icons.res";
  // The temporary stream flushes and closes at the end of the statement, so the file is complete
  // before its path is returned.
  std::ofstream(file, std::ios::binary) << w.Serialize();
  return file;
}

// Makes six live handles of different kinds. Each kind's closing function must reject every other
// kind's value with its own error, and must still close its own value exactly once.
TEST_F(HandleKindsTest, AValueOfOneKindIsNoneOfAnother) {
  const HMODULE module = LoadResourceModule(WriteIconModule(machine_.Root()));
  ASSERT_NE(module, nullptr) << GetLastError();
  const HICON icon = LoadIconW(module, MAKEINTRESOURCEW(1));
  ASSERT_NE(icon, nullptr) << GetLastError();
  const HMENU menu = CreatePopupMenu();
  ASSERT_NE(menu, nullptr);
  const HWND window = Create(HWND_MESSAGE);
  ASSERT_NE(window, nullptr);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &key), ERROR_SUCCESS);
  const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(manager, nullptr) << GetLastError();

  // Each kind's closing function, with the error it gives for a value it does not know.
  auto outcome = [](BOOL ok) { return ok ? DWORD{ERROR_SUCCESS} : GetLastError(); };
  // The value is held as an integer so that any kind's value can be handed to any closer. unknown
  // is the error that closer reports for a value it does not own.
  struct Kind {
    const char* name;
    std::uintptr_t value;
    // Returns ERROR_SUCCESS or the error code. The BOOL closers go through outcome, which reads
    // GetLastError, while RegCloseKey already returns its code.
    std::function<DWORD(std::uintptr_t)> close;
    DWORD unknown;
  };
  // Six kinds give 6 × 5 = 30 cross-kind closes in the loop below.
  const std::vector<Kind> kinds = {
      {"module", reinterpret_cast<std::uintptr_t>(module),
       [&](std::uintptr_t v) { return outcome(FreeLibrary(reinterpret_cast<HMODULE>(v))); }, ERROR_INVALID_HANDLE},
      {"icon", reinterpret_cast<std::uintptr_t>(icon),
       [&](std::uintptr_t v) { return outcome(DestroyIcon(reinterpret_cast<HICON>(v))); }, ERROR_INVALID_HANDLE},
      {"menu", reinterpret_cast<std::uintptr_t>(menu),
       [&](std::uintptr_t v) { return outcome(DestroyMenu(reinterpret_cast<HMENU>(v))); },
       ERROR_INVALID_MENU_HANDLE},
      {"window", reinterpret_cast<std::uintptr_t>(window),
       [&](std::uintptr_t v) { return outcome(DestroyWindow(reinterpret_cast<HWND>(v))); },
       ERROR_INVALID_WINDOW_HANDLE},
      {"key", reinterpret_cast<std::uintptr_t>(key),
       [](std::uintptr_t v) { return static_cast<DWORD>(RegCloseKey(reinterpret_cast<HKEY>(v))); },
       ERROR_INVALID_HANDLE},
      {"service manager", reinterpret_cast<std::uintptr_t>(manager),
       [&](std::uintptr_t v) { return outcome(CloseServiceHandle(reinterpret_cast<SC_HANDLE>(v))); },
       ERROR_INVALID_HANDLE},
  };
  for (const Kind& closer : kinds) {
    for (const Kind& other : kinds) {
      // A closer never receives its own value here, so every handle stays open for the final loop.
      if (&closer == &other) continue;
      // The values must differ, since a shared value would let a cross-kind close reach the other
      // kind's object.
      EXPECT_NE(closer.value, other.value) << closer.name << " and " << other.name;
      // Clearing the error first stops a leftover code from an earlier call from matching the
      // expected one.
      SetLastError(0);
      EXPECT_EQ(closer.close(other.value), closer.unknown) << closer.name << " closing a " << other.name;
    }
  }
  // None of them was closed by the others' functions; each closes once.
  for (const Kind& kind : kinds) {
    // Success here shows that none of the 30 cross-kind attempts closed this handle.
    EXPECT_EQ(kind.close(kind.value), ERROR_SUCCESS) << kind.name;
    SetLastError(0);
    // A value closed once is unknown afterwards, so the second close reports the kind's
    // unknown-value error.
    EXPECT_EQ(kind.close(kind.value), kind.unknown) << kind.name << " closed twice";
  }
}

// Two registries on one machine reach the same stored keys, but each hands out and accepts only
// its own handle values.
TEST_F(HandleKindsTest, EachRegistryKnowsOnlyTheKeysItOpened) {
  auto first = OpenMachineRegistry(machine_.Machine());
  auto second = OpenMachineRegistry(machine_.Machine());
  HKEY mine = nullptr, theirs = nullptr;
  ASSERT_EQ(first->CreateKeyEx(HKEY_CURRENT_USER, u"Software\\Kavrel\\Handles", 0, KEY_ALL_ACCESS, &mine,
                               nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(second->OpenKeyEx(HKEY_CURRENT_USER, u"Software\\Kavrel\\Handles", 0, KEY_ALL_ACCESS, &theirs),
            ERROR_SUCCESS);
  // The same key path opened in both registries gives different handle values.
  EXPECT_NE(mine, theirs);

  const DWORD one = 1;
  const auto* data = reinterpret_cast<const BYTE*>(&one);
  // The second registry rejects the first's handle instead of writing through it.
  EXPECT_EQ(second->SetValueEx(mine, u"v", REG_DWORD, data, 4), ERROR_INVALID_HANDLE);
  EXPECT_EQ(second->CloseKey(mine), ERROR_INVALID_HANDLE);
  EXPECT_EQ(first->CloseKey(theirs), ERROR_INVALID_HANDLE);
  // Both keys are still open in their own registry.
  EXPECT_EQ(first->SetValueEx(mine, u"v", REG_DWORD, data, 4), ERROR_SUCCESS);
  DWORD size = 0;
  // Read through the second registry's own handle, the four-byte DWORD written via the first is
  // visible, since both reach the same stored key.
  EXPECT_EQ(second->QueryValueEx(theirs, u"v", nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(first->CloseKey(mine), ERROR_SUCCESS);
  // A closed handle is forgotten, so closing it again fails.
  EXPECT_EQ(first->CloseKey(mine), ERROR_INVALID_HANDLE);

  // A registry's keys go with it; a later registry's keys take new values.
  HKEY left = nullptr;
  // This key is never closed by its own registry.
  ASSERT_EQ(first->OpenKeyEx(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &left), ERROR_SUCCESS);
  // Destroying the registry takes its open keys with it, including left.
  first.reset();
  auto third = OpenMachineRegistry(machine_.Machine());
  HKEY fresh = nullptr;
  ASSERT_EQ(third->OpenKeyEx(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &fresh), ERROR_SUCCESS);
  // The new registry's handle differs from every earlier value, so a stale handle cannot reach the
  // fresh key.
  EXPECT_NE(fresh, left);
  EXPECT_NE(fresh, mine);
  EXPECT_NE(fresh, theirs);
  // left is unknown both to the new registry and to the second one, which never opened it.
  EXPECT_EQ(third->CloseKey(left), ERROR_INVALID_HANDLE);
  EXPECT_EQ(second->CloseKey(left), ERROR_INVALID_HANDLE);
  EXPECT_EQ(third->CloseKey(fresh), ERROR_SUCCESS);
  EXPECT_EQ(second->CloseKey(theirs), ERROR_SUCCESS);
}

// Destroying the parent walks its owned window and its two children. During that walk, procedures
// create an unrelated window and destroy a sibling that is still waiting its turn.
TEST_F(HandleKindsTest, ProceduresMayMakeAndDestroyWindowsWhileTheirParentIsDestroyed) {
  const HWND parent = Create(nullptr);
  ASSERT_NE(parent, nullptr);
  const HWND owned = Create(parent);
  const HWND first = Create(parent, WS_CHILD);
  const HWND second = Create(parent, WS_CHILD);
  ASSERT_TRUE(owned && first && second);
  HWND made = nullptr;
  // Runs inside each WM_DESTROY sent while the parent is destroyed.
  g_onMessage = [&](HWND hwnd, UINT msg) {
    if (msg != WM_DESTROY) return;
    // The new message-only window has no tie to parent, so it must survive the walk.
    if (hwnd == owned) made = Create(HWND_MESSAGE);  // a window made during the walk
    if (hwnd == first) DestroyWindow(second);        // a sibling already listed for destruction
  };
  EXPECT_TRUE(DestroyWindow(parent));
  g_onMessage = nullptr;

  // Each window gets exactly one WM_DESTROY and one WM_NCDESTROY. second, destroyed early by
  // first's procedure, must not be destroyed again when the walk reaches it.
  for (HWND w : {parent, owned, first, second}) {
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(Count(w, WM_DESTROY), 1);
    EXPECT_EQ(Count(w, WM_NCDESTROY), 1);
  }
  // made was never part of the walk, so it is still a window with no WM_DESTROY. TearDown destroys
  // it because Create recorded it.
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(IsWindow(made));
  EXPECT_EQ(Count(made, WM_DESTROY), 0);
}

}  // namespace
