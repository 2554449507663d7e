/*
 * Tests the emulated connection and browser-cache layer. HasDefaultRoute decides from route tables
 * whether the machine is online, and ConnectionState and a named "connection" check report that
 * for the host. The URL cache, cookies, history and TLS session cache are filled and then emptied
 * by CleanBrowserCache, ClearUrlCache and EmptySslCache. Each test runs inside a TempMachine. The
 * cache fixture installs a modal service that counts requests, so the closing message can be
 * checked. Named checks are registered in each test before RunNamedCheck runs them, with true for
 * a check run and false for a repair.
 */
#include "net/Connectivity.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "engine/NamedChecks.h"
#include "platform/kernel/WinPath.h"
#include "platform/schannel/Schannel.h"
#include "platform/shell/ShellFolders.h"
#include "platform/user/Modal.h"
#include "platform/wininet/ConnectedState.h"
#include "platform/wininet/UrlCache.h"
#include "support/TempMachine.h"

namespace Kavrel {
namespace {

using namespace Platform;

// --- connection ---------------------------------------------------------------------

constexpr char kRouteHeader[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
// One line in the kernel's ipv6_route layout: an all-zero destination with prefix length 0, a next
// hop, then metric, reference count, use count, flags 3 (up and gateway) and the device eth0.
constexpr char kIpv6Default[] =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "fe800000000000000000000000000001 "
    "00000400 00000001 00000000 00000003 eth0\n";

// In the IPv4 rows, flag 0003 is up plus gateway. 0002 lacks the up bit, and 0001 on a nonzero
// destination is only a local network.
TEST(ConnectedState, ADefaultRouteThroughAnInterfaceThatIsUp) {
  // Only eth0 counts as an interface that is up.
  const auto up = [](std::string_view name) { return name == "eth0"; };
  struct Case {
    const char* what;
    std::string v4, v6;
    bool online;
  } const cases[] = {
      {"default route",
       std::string(kRouteHeader) + "eth0\t00000000\t0102A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", "", true},
      {"only a local network",
       std::string(kRouteHeader) + "eth0\t0002A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", "", false},
      {"default route on a link that is down",
       std::string(kRouteHeader) + "wlan0\t00000000\t0102A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", "",
       false},
      {"default route not up",
       std::string(kRouteHeader) + "eth0\t00000000\t0102A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", "", false},
      {"IPv6 only", kRouteHeader, kIpv6Default, true},
      {"nothing at all", "", "", false},
      {"garbage", "x\ny z\n\n", "1 2 3\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HasDefaultRoute(c.v4, c.v6, up), c.online) << c.what;
}

// Reads the host's own route table: it skips the header line, then takes any line with a
// tab-bounded 00000000 field on an interface other than lo.
bool HostHasDefaultRoute() {
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::getline(routes, line);
  while (std::getline(routes, line))
    if (line.find("\t00000000\t") != std::string::npos && line.rfind("lo\t", 0) != 0) return true;
  return false;
}

TEST(ConnectedState, AnswersForThisMachine) {
  Kavrel::Test::TempMachine machine;
  // The starting value matches neither expected answer, so ConnectionState must write flags for
  // the test to pass.
  DWORD flags = 0xDEADBEEF;
  const bool online = ConnectionState(&flags);
  EXPECT_EQ(online, HostHasDefaultRoute());
  EXPECT_EQ(flags,
            online ? INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_CONFIGURED : INTERNET_CONNECTION_OFFLINE);
  // A null flags pointer is accepted and gives the same answer.
  EXPECT_EQ(ConnectionState(nullptr), online);
  // The reserved argument must be 0; with 1 the call fails.
  EXPECT_EQ(InternetGetConnectedState(&flags, 1), FALSE_);
}

// In a network namespace of its own the machine has no network at all: "connection"
// is false there, at once.
TEST(ConnectedState, OfflineIsFalse) {
  // The namespace change happens in a forked child, so the test process keeps its network. The
  // child answers through its exit code: 0 offline, 1 online, 77 when unshare is refused.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    Kavrel::Test::TempMachine machine;
    Assistant::RegisterNamedCheck("connection", [](bool) { return ConnectionState(); });
    // Both the check run and the repair run must report offline.
    const bool online =
        Assistant::RunNamedCheck("connection", true) || Assistant::RunNamedCheck("connection", false);
    _exit(online ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespaces here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// --- cache --------------------------------------------------------------------------

class CountingModal final : public IModalService {
 public:
  // Every request is recorded and answered with IDOK, so cleaning never waits on a user.
  int Show(const ModalRequest& request) override {
    requests.push_back(request);
    return IDOK;
  }
  std::vector<ModalRequest> requests;
};

// Gathers the source URLs of all cache entries whose type matches filter. The 64 KiB buffer is
// larger than any entry made here. size is reset before each FindNext because each call overwrites
// it. If the first find fails, as it does on an empty cache, the set stays empty.
std::set<WString> Entries(DWORD filter) {
  std::set<WString> urls;
  std::vector<BYTE> buffer(64 * 1024);
  DWORD size = static_cast<DWORD>(buffer.size());
  auto* entry = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOW*>(buffer.data());
  HANDLE find = FindFirstUrlCacheEntryExW(nullptr, 0, filter, 0, entry, &size, nullptr, nullptr, nullptr);
  if (!find) return urls;
  do {
    urls.insert(entry->lpszSourceUrlName);
    size = static_cast<DWORD>(buffer.size());
  } while (FindNextUrlCacheEntryExW(find, entry, &size, nullptr, nullptr, nullptr));
  FindCloseUrlCache(find);
  return urls;
}

// All entry-type bits, for listing everything.
constexpr DWORD kAll = 0xFFFFFFFF;

class CacheCleaning : public ::testing::Test {
 protected:
  // Fills the cache with nine entries: a normal page backed by a real file in the cache folder,
  // sticky, edited and sparse entries, a long URL, an entry in a new group, two cookies and one
  // history URL. The cookie made with true survives a repair; the one made with false ends with
  // the session.
  void SetUp() override {
    // The counting modal service is installed before anything can show a message, and TearDown
    // removes it.
    SetModalService(modal_);
    WCHAR folder[MAX_PATH] = {};
    // CSIDL_FLAG_CREATE makes sure the cache folder exists before the page file is written into
    // it.
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_INTERNET_CACHE | CSIDL_FLAG_CREATE, nullptr, 0, folder), S_OK);
    page_ = WString(folder) + u"\\IE\\ABCD1234\\page[1].htm";
    // ToHostPath maps the Windows path onto the host file system, so std::filesystem can create
    // the file.
    std::filesystem::create_directories(ToHostPath(page_).parent_path());
    std::ofstream(ToHostPath(page_)) << "<html></html>";

    ASSERT_TRUE(CommitUrlCacheEntryW(u"https://bank.example/page.htm", page_.c_str(), NORMAL_CACHE_ENTRY));
    ASSERT_TRUE(CommitUrlCacheEntryW(u"https://bank.example/app.js", u"", STICKY_CACHE_ENTRY));
    ASSERT_TRUE(CommitUrlCacheEntryW(u"https://bank.example/form", u"", EDITED_CACHE_ENTRY));
    ASSERT_TRUE(CommitUrlCacheEntryW(u"https://bank.example/video", u"", SPARSE_CACHE_ENTRY));
    // A URL longer than the first 2,048-byte buffer.
    longUrl_ = u"https://bank.example/?q=" + WString(1500, u'x');
    ASSERT_TRUE(CommitUrlCacheEntryW(longUrl_.c_str(), u"", NORMAL_CACHE_ENTRY));
    group_ = CreateUrlCacheGroup(0, nullptr);
    ASSERT_NE(group_, 0);
    // The group must exist first: committing to a group id that was never created fails, as
    // UrlCacheApi shows.
    ASSERT_TRUE(CommitUrlCacheEntryW(u"https://offline.example/", u"", 0x10 /* offline-tracked */, group_));
    ASSERT_TRUE(SetCookieEntry(u"bank.example/", true));
    ASSERT_TRUE(SetCookieEntry(u"session.example/", false));
    std::unique_ptr<IUrlHistoryStg2> history;
    ASSERT_EQ(CreateUrlHistory(&history), S_OK);
    ASSERT_EQ(history->AddUrl(u"https://bank.example/", u"Bank", 0), S_OK);
  }
  void TearDown() override { SetModalService(nullptr); }

  Kavrel::Test::TempMachine machine_;
  std::shared_ptr<CountingModal> modal_ = std::make_shared<CountingModal>();
  WString page_;
  WString longUrl_;
  GROUPID group_ = 0;
};

TEST_F(CacheCleaning, CheckingTouchesNothing) {
  const std::set<WString> before = Entries(kAll);
  ASSERT_EQ(before.size(), 9u);
  // The registered function ignores its argument and always calls CleanBrowserCache. A check run
  // with true must still leave the entries, the file and the modal untouched.
  Assistant::RegisterNamedCheck("cache", [](bool) {
    CleanBrowserCache();
    return true;
  });
  EXPECT_TRUE(Assistant::RunNamedCheck("cache", true));
  EXPECT_EQ(Entries(kAll), before);
  EXPECT_TRUE(modal_->requests.empty());
  EXPECT_TRUE(std::filesystem::exists(ToHostPath(page_)));
}

TEST_F(CacheCleaning, RepairingClearsHistoryAndEntriesButKeepsCookies) {
  Assistant::RegisterNamedCheck("cache", [](bool) {
    CleanBrowserCache();
    return true;
  });
  // A repair run cleans the cache and shows exactly one information message.
  EXPECT_TRUE(Assistant::RunNamedCheck("cache", false));

  EXPECT_TRUE(Entries(URLHISTORY_CACHE_ENTRY).empty());
  EXPECT_EQ(Entries(COOKIE_CACHE_ENTRY),
            std::set<WString>{u"Cookie:user@bank.example/"});  // the session's ended
  EXPECT_TRUE(
      Entries(NORMAL_CACHE_ENTRY | STICKY_CACHE_ENTRY | EDITED_CACHE_ENTRY | SPARSE_CACHE_ENTRY).empty());
  EXPECT_EQ(Entries(kAll).count(u"https://offline.example/"), 0u);  // went with its group
  EXPECT_FALSE(std::filesystem::exists(ToHostPath(page_)));

  ASSERT_EQ(modal_->requests.size(), 1u);
  EXPECT_EQ(modal_->requests[0].text, u"清理结束");
  EXPECT_EQ(modal_->requests[0].instruction, u"完成");
  EXPECT_EQ(modal_->requests[0].icon, ModalIcon::Information);
}

TEST_F(CacheCleaning, SelectionBitsChooseWhatGoes) {
  // Cookies too, normal entries kept.
  ClearUrlCache(kClearCacheWithCookies);
  EXPECT_TRUE(Entries(COOKIE_CACHE_ENTRY).empty());
  EXPECT_EQ(Entries(NORMAL_CACHE_ENTRY), (std::set<WString>{u"https://bank.example/page.htm", longUrl_}));
  EXPECT_TRUE(Entries(STICKY_CACHE_ENTRY | EDITED_CACHE_ENTRY | SPARSE_CACHE_ENTRY).empty());
  EXPECT_EQ(Entries(URLHISTORY_CACHE_ENTRY).size(), 1u);  // no history bit
}

TEST(UrlCacheApi, FindsGrowTheirBufferAndEndWithNoMoreItems) {
  Kavrel::Test::TempMachine machine;
  INTERNET_CACHE_ENTRY_INFOW small{};
  DWORD size = sizeof small;
  // With an empty cache, the first find fails with ERROR_NO_MORE_ITEMS before the buffer size
  // matters.
  EXPECT_EQ(FindFirstUrlCacheEntryExW(nullptr, 0, kAll, 0, &small, &size, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  ASSERT_TRUE(CommitUrlCacheEntryW(u"https://a.example/", u"", NORMAL_CACHE_ENTRY));
  size = sizeof small;
  // With one entry, the same small buffer is too small: the call fails with
  // ERROR_INSUFFICIENT_BUFFER and writes the needed size into size.
  EXPECT_EQ(FindFirstUrlCacheEntryExW(nullptr, 0, kAll, 0, &small, &size, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_GT(size, sizeof small);
  EXPECT_FALSE(DeleteUrlCacheEntryW(u"https://missing.example/"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Committing to, or deleting, a group id that was never created fails.
  EXPECT_FALSE(CommitUrlCacheEntryW(u"https://b.example/", u"", NORMAL_CACHE_ENTRY, 999));
  EXPECT_FALSE(DeleteUrlCacheGroup(999, CACHEGROUP_FLAG_FLUSHURL_ONDELETE, nullptr));
}

TEST(SslCache, EmptyingEndsTheSessionAndCountsInTheCacheHeader) {
  Kavrel::Test::TempMachine machine;
  ASSERT_TRUE(SetCookieEntry(u"session.example/", false));
  DWORD before = 0;
  // Header slot 14 is incremented once before and once after emptying. The difference of 2 means
  // EmptySslCache itself added exactly one, whichever value the call reports.
  ASSERT_TRUE(IncrementUrlCacheHeaderData(14, &before));
  const unsigned generation = SslCacheGeneration();
  EXPECT_TRUE(EmptySslCache());
  EXPECT_EQ(SslCacheGeneration(), generation + 1);  // the TLS transports start afresh
  DWORD after = 0;
  ASSERT_TRUE(IncrementUrlCacheHeaderData(14, &after));
  EXPECT_EQ(after, before + 2);
  // Emptying the TLS session cache also removes the session cookie.
  EXPECT_TRUE(Entries(COOKIE_CACHE_ENTRY).empty());
}

}  // namespace
}  // namespace Kavrel
