/*
 * Exercises the Windows file API over a TempMachine whose C: drive is a host folder. It covers
 * CreateFileW dispositions and errors, reads, writes and seeks, and access and share-mode checks
 * between handles, threads and child processes. It also covers delete, move and copy results, and
 * moves delayed until restart that are written to the registry and replayed from it. FileTest
 * gives each test a fresh machine with C:\Work, and maps a name both to its host path, for setting
 * up and inspecting files directly, and to its Windows path, for the API under test.
 * PendingRenameTest marks the process elevated around each test, and FullDisk swaps in a file
 * system that fails opens.
 */
#include "platform/kernel/File.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/kernel/Elevation.h"
#include "platform/kernel/PendingFileRenames.h"
#include "platform/kernel/Text.h"
#include "platform/registry/Registry.h"
#include "support/TempMachine.h"
#include "tests/platform/FilesChild.h"

namespace Kavrel::Platform {
namespace {

namespace fs = std::filesystem;
using Test::TempMachine;

// Converts a Windows string to UTF-8 for comparisons and failure messages.
std::string U8(WStringView s) { return Utf16ToUtf8(s); }

// REG_MULTI_SZ data: each string with its terminator, then the list's own.
WString Multi(std::initializer_list<WStringView> strings) {
  WString data;
  for (WStringView s : strings) {
    data += s;
    data.push_back(u'\0');
  }
  // The extra NUL closes the list. An empty string still adds its own NUL first, so Multi({u"a",
  // u""}) gives a, NUL, NUL, NUL.
  data.push_back(u'\0');
  return data;
}

// A temporary machine with C:\Work holding the test's files.
class FileTest : public ::testing::Test {
 protected:
  // machine_ is constructed before this body runs, so DriveC already exists here.
  FileTest() { fs::create_directories(machine_.Machine().DriveC() / "Work"); }

  // Host and Win name the same file from the two sides; for "d.txt" Win gives C:\Work\d.txt.
  fs::path Host(const char* name) { return machine_.Machine().DriveC() / "Work" / name; }
  static WString Win(const char* name) { return u"C:\\Work\\" + Utf8ToUtf16(name); }

  void Put(const char* name, const std::string& content) {
    // Put creates parent folders so that names with subfolders work, and writes in binary so that
    // "\r\n" reaches the file unchanged.
    fs::create_directories(Host(name).parent_path());
    std::ofstream(Host(name), std::ios::binary) << content;
  }
  std::string Content(const char* name) {
    std::ifstream in(Host(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Opens with no security attributes or template, and with OPEN_EXISTING unless the test asks for
  // another disposition.
  HANDLE Open(const char* name, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING) {
    return CreateFileW(Win(name).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  }

  TempMachine machine_;
};

// Closes a handle at the end of a scope.
struct Closer {
  HANDLE h;
  // Skips INVALID_HANDLE_VALUE so that a failed open can be wrapped too. A test that closes a
  // handle itself must reset h to that value.
  ~Closer() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// Each disposition runs on nothing and on a file holding "old". An open that finds an existing
// file still succeeds for CREATE_ALWAYS and OPEN_ALWAYS but sets ERROR_ALREADY_EXISTS. An expected
// content of "" means the file was created empty or truncated.
TEST_F(FileTest, DispositionsAndTheirLastErrors) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;
    const char* contentAfter;  // null: no file afterwards
  } cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  for (const Case& c : cases) {
    fs::remove(Host("d.txt"));
    if (c.exists) Put("d.txt", "old");
    // 12345 is preset so that a case expecting ERROR_SUCCESS proves the call wrote it, rather than
    // leaving an older value in place.
    SetLastError(12345);
    HANDLE h = Open("d.txt", GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    const std::string label =
        "disposition " + std::to_string(c.disposition) + (c.exists ? " on a file" : " on nothing");
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << label;
    EXPECT_EQ(GetLastError(), c.error) << label;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (c.contentAfter) {
      EXPECT_EQ(Content("d.txt"), c.contentAfter) << label;
    } else {
      EXPECT_FALSE(fs::exists(Host("d.txt"))) << label;
    }
  }
}

// A folder opened as a file is denied, a drive other than C: counts as a missing path, and '?'
// makes an invalid name. A zero disposition is refused, and TRUNCATE_EXISTING with only read
// access is refused.
TEST_F(FileTest, MissingFolderDirectoryAndBadArguments) {
  struct Case {
    const char16_t* path;
    DWORD disposition;
    DWORD access;
    DWORD error;
  } cases[] = {
      {u"C:\\NoSuchDir\\f.txt", OPEN_EXISTING, GENERIC_READ, ERROR_PATH_NOT_FOUND},
      {u"C:\\NoSuchDir\\f.txt", CREATE_NEW, GENERIC_WRITE, ERROR_PATH_NOT_FOUND},
      {u"C:\\NoSuchDir\\f.txt", OPEN_ALWAYS, GENERIC_WRITE, ERROR_PATH_NOT_FOUND},
      {u"C:\\Windows", OPEN_EXISTING, GENERIC_READ, ERROR_ACCESS_DENIED},
      {u"D:\\f.txt", OPEN_ALWAYS, GENERIC_WRITE, ERROR_PATH_NOT_FOUND},
      {u"C:\\Work\\f?.txt", OPEN_ALWAYS, GENERIC_WRITE, ERROR_INVALID_NAME},
      {u"C:\\Work\\f.txt", 0, GENERIC_WRITE, ERROR_INVALID_PARAMETER},
      {u"C:\\Work\\f.txt", TRUNCATE_EXISTING, GENERIC_READ, ERROR_INVALID_PARAMETER},
  };
  fs::create_directories(Host("x").parent_path());
  for (const Case& c : cases) {
    HANDLE h = CreateFileW(c.path, c.access, 0, nullptr, c.disposition, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << U8(c.path);
    EXPECT_EQ(GetLastError(), c.error) << U8(c.path) << " " << c.disposition;
  }
  // None of the failing calls may leave f.txt behind.
  EXPECT_FALSE(fs::exists(Host("f.txt")));
}

// Writes 11 bytes, then seeks to 6 and reads the 5 bytes "world", which leaves the pointer at 11.
TEST_F(FileTest, ReadWriteSeekAndSize) {
  Closer f{Open("rw.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW)};
  ASSERT_NE(f.h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(f.h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);

  EXPECT_EQ(SetFilePointer(f.h, 6, nullptr, FILE_BEGIN), 6u);
  char buffer[32] = {};
  ASSERT_TRUE(ReadFile(f.h, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "world");
  // At the end a read succeeds with nothing.
  ASSERT_TRUE(ReadFile(f.h, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(n, 0u);

  // A seek before the start fails and leaves the pointer where it was.
  EXPECT_EQ(SetFilePointer(f.h, -100, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(SetFilePointer(f.h, 0, nullptr, FILE_CURRENT), 11u);
  // FILE_END counts from the size: 11 - 5 = 6.
  EXPECT_EQ(SetFilePointer(f.h, -5, nullptr, FILE_END), 6u);

  LONG high = 1;  // 4 GiB + 2: past what a 32-bit result holds
  EXPECT_EQ(SetFilePointer(f.h, 2, &high, FILE_BEGIN), 2u);
  EXPECT_EQ(high, 1);
  // With the pointer past 32 bits, asking for the position without a high word fails rather than
  // returning a truncated value.
  EXPECT_EQ(SetFilePointer(f.h, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // The far seek did not grow the file. Seeking back to 5 and setting the end cuts "hello world"
  // to "hello".
  LARGE_INTEGER to{5}, at{};
  ASSERT_TRUE(SetFilePointerEx(f.h, to, &at, FILE_BEGIN));
  EXPECT_EQ(at.QuadPart, 5);
  ASSERT_TRUE(SetEndOfFile(f.h));
  // sizeHigh is preset to 7 to show that GetFileSize overwrites it with 0.
  DWORD sizeHigh = 7;
  EXPECT_EQ(GetFileSize(f.h, &sizeHigh), 5u);
  EXPECT_EQ(sizeHigh, 0u);
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(f.h, &size));
  EXPECT_EQ(size.QuadPart, 5);
  EXPECT_TRUE(FlushFileBuffers(f.h));
  EXPECT_EQ(Content("rw.bin"), "hello");
}

// A read-only handle cannot write and has its byte count reset from 99 to 0, and it cannot flush.
// A write-only handle cannot read. A closed handle gives ERROR_INVALID_HANDLE for reads and
// INVALID_FILE_SIZE for GetFileSize.
TEST_F(FileTest, HandlesOnlyDoWhatTheirAccessAllows) {
  Put("acc.txt", "data");
  {
    Closer reader{Open("acc.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE)};
    DWORD n = 99;
    EXPECT_FALSE(WriteFile(reader.h, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(FlushFileBuffers(reader.h));
  }
  {
    Closer writer{Open("acc.txt", GENERIC_WRITE, FILE_SHARE_READ)};
    char c;
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(writer.h, &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  HANDLE closed = Open("acc.txt", GENERIC_READ, 0);
  ASSERT_TRUE(CloseHandle(closed));
  char c;
  DWORD n = 0;
  EXPECT_FALSE(ReadFile(closed, &c, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetFileSize(closed, nullptr), INVALID_FILE_SIZE);
}

// Each pass opens with OPEN_ALWAYS, seeks to the end and writes one line, so the file is created
// on the first pass and appended to on the second.
TEST_F(FileTest, TheLogsWayOfAppending) {
  for (const char* line : {"first\r\n", "second\r\n"}) {
    HANDLE h = Open("Log.log", GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Without this seek, the 8-byte "second\r\n" would overwrite the 7-byte "first\r\n" from
    // offset 0, leaving only "second\r\n".
    SetFilePointer(h, 0, nullptr, FILE_END);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, line, static_cast<DWORD>(std::strlen(line)), &n, nullptr));
    ASSERT_TRUE(FlushFileBuffers(h));
    CloseHandle(h);
  }
  EXPECT_EQ(Content("Log.log"), "first\r\nsecond\r\n");
}

// A second open succeeds only if the first share mode admits its access and its own share mode
// admits the first access. Handles with no read, write or delete access are ignored, as the
// attribute-only case shows. For example, W shared for reading then R shared only for reading
// fails, because the second share mode does not admit the first handle's W.
TEST_F(FileTest, ShareModesAgainstAccess) {
  constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, D = DELETE;
  constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SD = FILE_SHARE_DELETE;
  struct Case {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
  } cases[] = {
      {W, SR, R, SR | SW, true},   // the log: others may read it
      {W, SR, W, SR | SW, false},  // ... but not write to it
      {R, SR, W, SR | SW, false},  // a reader that does not share writing
      {R, SR | SW, R, SR, true},   // refusing write sharing hurts only writers
      {W, SR | SW, R, SR, false},  // ... and the first one writes
      {R, SR, R, SR, true},
      {R, 0, R, SR | SW | SD, false},   // exclusive
      {0, 0, R | W, 0, true},           // attribute-only opens take no part
      {R, SR | SW, D, SR | SW, false},  // delete access needs delete sharing
      {R, SR | SD, D, SR | SW | SD, true},
  };
  Put("share.txt", "x");
  for (const Case& c : cases) {
    // Both Closers are destroyed at the end of each pass, so a case never meets the handles of the
    // one before.
    Closer first{Open("share.txt", c.firstAccess, c.firstShare)};
    ASSERT_NE(first.h, INVALID_HANDLE_VALUE);
    Closer second{Open("share.txt", c.secondAccess, c.secondShare)};
    const std::string label = std::to_string(c.firstAccess >> 16) + "/" + std::to_string(c.firstShare) +
                              " then " + std::to_string(c.secondAccess >> 16) + "/" +
                              std::to_string(c.secondShare);
    EXPECT_EQ(second.h != INVALID_HANDLE_VALUE, c.secondOpens) << label;
    if (!c.secondOpens) {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << label;
    }
  }
  // Every record went with its handle.
  Closer exclusive{Open("share.txt", R | W, 0)};
  EXPECT_NE(exclusive.h, INVALID_HANDLE_VALUE);
}

// Without FILE_SHARE_DELETE, the open file cannot be deleted or renamed (ERROR_SHARING_VIOLATION),
// cannot be replaced by a move (ERROR_ACCESS_DENIED), and cannot be truncated by CREATE_ALWAYS. A
// holder that shares deletion lets the rename through.
TEST_F(FileTest, AnOpenFileWithoutDeleteSharingStaysPut) {
  Put("busy.txt", "x");
  Put("target.txt", "t");
  {
    Closer holder{Open("busy.txt", GENERIC_READ, FILE_SHARE_READ)};
    EXPECT_FALSE(DeleteFileW(Win("busy.txt").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(MoveFileExW(Win("busy.txt").c_str(), Win("moved.txt").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // An open target cannot be replaced.
    EXPECT_FALSE(MoveFileExW(Win("target.txt").c_str(), Win("busy.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // CREATE_ALWAYS would truncate a file another handle keeps from writers.
    EXPECT_EQ(Open("busy.txt", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Content("busy.txt"), "x");
  }
  {
    Closer holder{Open("busy.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE)};
    EXPECT_TRUE(MoveFileExW(Win("busy.txt").c_str(), Win("moved.txt").c_str(), 0));
  }
  EXPECT_TRUE(DeleteFileW(Win("moved.txt").c_str()));
}

// The child's open lets others read but not write. The parent's writer is refused and a reader
// that shares writing gets in, while deleting is still refused.
TEST_F(FileTest, SharingHoldsAcrossProcessesAndDiesWithTheHolder) {
  Put("shared.log", "x");
  const std::string path = U8(Win("shared.log"));
  Kavrel::Test::FilesChild child({"hold", path, "w", "r"});  // the log's own open
  ASSERT_EQ(child.ReadLine(), "open 0");

  EXPECT_EQ(Open("shared.log", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  Closer reader{Open("shared.log", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE)};
  EXPECT_NE(reader.h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteFileW(Win("shared.log").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

  // A second process is kept out by our handle in turn.
  Kavrel::Test::FilesChild writer({"hold", path, "w", "rw"});
  EXPECT_EQ(writer.ReadLine(), "open 32");

  // A holder that is killed leaves nothing locked.
  child.Kill();
  CloseHandle(reader.h);
  // Resetting h keeps the Closer from closing the handle a second time at scope end.
  reader.h = INVALID_HANDLE_VALUE;
  EXPECT_TRUE(DeleteFileW(Win("shared.log").c_str()));
}

// 8 threads each try 25 exclusive opens. inside counts the current holders and most records the
// peak, which must stay 1, and at least one open must succeed.
TEST_F(FileTest, ThreadsOpeningExclusivelyNeverOverlap) {
  Put("excl.txt", "");
  std::atomic<int> inside{0}, most{0}, opened{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        HANDLE h = Open("excl.txt", GENERIC_WRITE, 0, OPEN_ALWAYS);
        if (h == INVALID_HANDLE_VALUE) continue;
        int now = ++inside;
        int seen = most.load();
        // A failed compare_exchange_weak reloads seen, so the loop ends once the peak is at least
        // now or the store succeeds.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Yielding while the handle is held gives other threads time to try an open that must
        // fail.
        std::this_thread::yield();
        --inside;
        ++opened;
        CloseHandle(h);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_GT(opened.load(), 0);
}

TEST_F(FileTest, DeleteMoveAndCopyResults) {
  Put("a.txt", "A");
  Put("b.txt", "B");
  fs::create_directories(Host("dir"));

  EXPECT_FALSE(DeleteFileW(Win("none.txt").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(DeleteFileW(u"C:\\NoDir\\none.txt"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // DeleteFileW refuses a folder with ERROR_ACCESS_DENIED.
  EXPECT_FALSE(DeleteFileW(Win("dir").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // Without MOVEFILE_REPLACE_EXISTING an existing target gives ERROR_ALREADY_EXISTS. A null target
  // without the delay flag is an invalid parameter.
  EXPECT_FALSE(MoveFileExW(Win("a.txt").c_str(), Win("b.txt").c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(MoveFileExW(Win("none.txt").c_str(), Win("c.txt").c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(MoveFileExW(Win("a.txt").c_str(), u"C:\\NoDir\\a.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(MoveFileExW(Win("a.txt").c_str(), nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // A read-only target blocks replacement. Once it is cleared, the source given as "A.TXT" still
  // finds a.txt, because names match without regard to case.
  ASSERT_TRUE(SetFileAttributesW(Win("b.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(MoveFileExW(Win("a.txt").c_str(), Win("b.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(SetFileAttributesW(Win("b.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(MoveFileExW(Win("A.TXT").c_str(), Win("b.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Content("b.txt"), "A");
  EXPECT_FALSE(fs::exists(Host("a.txt")));

  // A change of case renames the host file.
  EXPECT_TRUE(MoveFileExW(Win("b.txt").c_str(), Win("B.TXT").c_str(), 0));
  EXPECT_TRUE(fs::exists(Host("B.TXT")));
  EXPECT_FALSE(fs::exists(Host("b.txt")));
  // Folders move too.
  EXPECT_TRUE(MoveFileW(Win("dir").c_str(), Win("Dir2").c_str()));
  EXPECT_TRUE(fs::is_directory(Host("Dir2")));

  ASSERT_TRUE(SetFileAttributesW(Win("B.TXT").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  // Setting the time 400 days back shows that the copy carries the source's write time over rather
  // than taking the current time.
  const auto past = fs::last_write_time(Host("B.TXT")) - std::chrono::hours(24 * 400);
  fs::last_write_time(Host("B.TXT"), past);
  // "b.txt" finds the host file B.TXT, and the copy takes its content, write time and attributes.
  EXPECT_TRUE(CopyFileW(Win("b.txt").c_str(), Win("copy.txt").c_str(), TRUE_));
  EXPECT_EQ(Content("copy.txt"), "A");
  EXPECT_EQ(fs::last_write_time(Host("copy.txt")), past);
  EXPECT_EQ(GetFileAttributesW(Win("copy.txt").c_str()), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(SetFileAttributesW(Win("copy.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
  // With failIfExists set, an existing target gives ERROR_FILE_EXISTS. Without it, the copy
  // replaces the longer old content entirely with "A".
  EXPECT_FALSE(CopyFileW(Win("b.txt").c_str(), Win("copy.txt").c_str(), TRUE_));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  Put("copy.txt", "longer old content");
  EXPECT_TRUE(CopyFileW(Win("b.txt").c_str(), Win("copy.txt").c_str(), FALSE_));
  EXPECT_EQ(Content("copy.txt"), "A");
  EXPECT_FALSE(CopyFileW(Win("none.txt").c_str(), Win("copy2.txt").c_str(), FALSE_));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(fs::exists(Host("copy2.txt")));
  // As the first copy showed, a copy takes the source's attributes, so they are cleared again
  // before copying the file onto itself.
  ASSERT_TRUE(SetFileAttributesW(Win("copy.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
  // Copying a file onto itself fails with ERROR_SHARING_VIOLATION and keeps its content.
  EXPECT_FALSE(CopyFileW(Win("copy.txt").c_str(), Win("copy.txt").c_str(), FALSE_));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Content("copy.txt"), "A");
}

// Attributes given at creation apply to the new file, but the creating handle may still write into
// it.
TEST_F(FileTest, NewFilesTakeTheirAttributesAndDeleteOnClose) {
  HANDLE h = CreateFileW(Win("ro.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The creating handle may still write.
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "abc", 3, &n, nullptr));
  CloseHandle(h);
  EXPECT_EQ(Content("ro.txt"), "abc");
  EXPECT_EQ(GetFileAttributesW(Win("ro.txt").c_str()), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);

  // Overwriting a hidden file must say so.
  SetFileAttributesW(Win("ro.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
  // Open passes FILE_ATTRIBUTE_NORMAL, which lacks HIDDEN, so CREATE_ALWAYS on the hidden file is
  // refused.
  EXPECT_EQ(Open("ro.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // A delete-on-close file exists while the handle is open and is gone once the handle closes.
  h = CreateFileW(Win("temp.tmp").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE,
                  nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(fs::exists(Host("temp.tmp")));
  CloseHandle(h);
  EXPECT_FALSE(fs::exists(Host("temp.tmp")));

  // Closing removes the file the handle opened, under its new name, and not the one
  // that took its old name.
  h = CreateFileW(Win("temp.tmp").c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                  FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The handle's FILE_SHARE_DELETE is what lets the open file be renamed.
  ASSERT_TRUE(MoveFileW(Win("temp.tmp").c_str(), Win("moved.tmp").c_str()));
  Put("temp.tmp", "newcomer");
  CloseHandle(h);
  EXPECT_EQ(Content("temp.tmp"), "newcomer");
  EXPECT_FALSE(fs::exists(Host("moved.tmp")));
}

// A file system that fails every open, standing in for a full disk.
class FullDisk : public IFileSystem {
 public:
  // CreateFile sets ERROR_DISK_FULL. The other failing members return FALSE_ without setting an
  // error.
  HANDLE CreateFile(WStringView, DWORD, DWORD, DWORD, DWORD) override {
    SetLastError(ERROR_DISK_FULL);
    return INVALID_HANDLE_VALUE;
  }
  BOOL DeleteFile(WStringView) override { return FALSE_; }
  BOOL MoveFileEx(WStringView, WStringView, DWORD) override { return FALSE_; }
  BOOL CopyFile(WStringView, WStringView, BOOL) override { return FALSE_; }
  // Reporting INVALID_FILE_ATTRIBUTES is how FileExists and PathFileExistsW come to see no file.
  DWORD GetFileAttributes(WStringView) override {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  BOOL SetFileAttributes(WStringView, DWORD) override { return FALSE_; }
  BOOL CreateDirectory(WStringView) override { return FALSE_; }
  BOOL RemoveDirectory(WStringView) override { return FALSE_; }
};

// SetFileSystem routes CreateFileW, FileExists and PathFileExistsW through the substitute. Passing
// nullptr brings the host-backed behaviour back, so real.txt is found again.
TEST_F(FileTest, ASubstituteFileSystemServesTheWholeApi) {
  Put("real.txt", "x");
  SetFileSystem(std::make_shared<FullDisk>());
  EXPECT_EQ(Open("real.txt", GENERIC_READ, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_FALSE(FileExists(Win("real.txt")));
  EXPECT_FALSE(PathFileExistsW(Win("real.txt").c_str()));
  SetFileSystem(nullptr);
  EXPECT_TRUE(FileExists(Win("real.txt")));
}

// --- Moves delayed until the next restart -----------------------------------------------

class PendingRenameTest : public FileTest {
 protected:
  // Elevation is forced on for each test, and TearDown passes nullopt to drop the override so
  // later tests are not affected.
  void SetUp() override { SetElevatedForTesting(true); }
  void TearDown() override { SetElevatedForTesting(std::nullopt); }

  static WString Recorded() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
      return u"<no key>";
    DWORD type = 0, size = 0;
    WString data;
    // The first query, with no buffer, returns the size in bytes. Each char16_t takes 2 bytes, so
    // 12 bytes means 6 characters.
    if (RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, nullptr, &size) ==
        ERROR_SUCCESS) {
      data.resize(size / 2);
      RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type,
                       reinterpret_cast<BYTE*>(data.data()), &size);
      if (type != REG_MULTI_SZ) data = u"<wrong type>";
    } else {
      data = u"<none>";
    }
    RegCloseKey(key);
    return data;
  }
};

// Each move is recorded as a source and target pair. A replacing move's target starts with '!',
// and a deletion has an empty target.
TEST_F(PendingRenameTest, RecordedAsWindowsDoesAndCarriedOutAtRestart) {
  Put("new.dll", "new");
  Put("in-use.dll", "old");
  Put("stale.old", "stale");
  Put("keep.txt", "keep");
  Put("other.txt", "other");

  ASSERT_TRUE(MoveFileExW(Win("new.dll").c_str(), Win("in-use.dll").c_str(),
                          MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
  ASSERT_TRUE(MoveFileExW(Win("stale.old").c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  // Without replacing, a move onto an existing file is skipped at restart.
  ASSERT_TRUE(MoveFileExW(Win("other.txt").c_str(), Win("keep.txt").c_str(), MOVEFILE_DELAY_UNTIL_REBOOT));

  const WString expected =
      Multi({u"\\??\\C:\\Work\\new.dll", u"!\\??\\C:\\Work\\in-use.dll", u"\\??\\C:\\Work\\stale.old", u"",
             u"\\??\\C:\\Work\\other.txt", u"\\??\\C:\\Work\\keep.txt"});
  EXPECT_EQ(U8(Recorded()), U8(expected));
  // Nothing moves before the restart.
  EXPECT_EQ(Content("in-use.dll"), "old");
  EXPECT_TRUE(fs::exists(Host("stale.old")));

  // Applying the list replaces in-use.dll, deletes stale.old, and leaves keep.txt alone because
  // its move had no replace flag. It then removes the registry value.
  EXPECT_EQ(ApplyPendingFileRenames(), ERROR_SUCCESS);
  EXPECT_EQ(Content("in-use.dll"), "new");
  EXPECT_FALSE(fs::exists(Host("new.dll")));
  EXPECT_FALSE(fs::exists(Host("stale.old")));
  EXPECT_EQ(Content("keep.txt"), "keep");
  EXPECT_EQ(U8(Recorded()), "<none>");
  // A second restart has nothing to do.
  EXPECT_EQ(ApplyPendingFileRenames(), ERROR_SUCCESS);
}

// A non-elevated process gets ERROR_ACCESS_DENIED and records nothing. Even when elevated, the
// delay flag combined with MOVEFILE_COPY_ALLOWED is an invalid parameter.
TEST_F(PendingRenameTest, OnlyAnElevatedProcessMayRecord) {
  Put("f.txt", "x");
  SetElevatedForTesting(false);
  EXPECT_FALSE(MoveFileExW(Win("f.txt").c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  SetElevatedForTesting(true);
  EXPECT_EQ(U8(Recorded()), "<none>");
  EXPECT_FALSE(MoveFileExW(Win("f.txt").c_str(), Win("g.txt").c_str(),
                           MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The System32 path is recorded under SysWOW64. The file itself does not exist, and recording
// still succeeds.
TEST_F(PendingRenameTest, AWow64ProcessRecordsTheRedirectedName) {
  fs::create_directories(machine_.Machine().DriveC() / "Windows" / "SysWOW64");
  ASSERT_TRUE(MoveFileExW(u"C:\\Windows\\System32\\x.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_EQ(U8(Recorded()), U8(Multi({u"\\??\\C:\\Windows\\SysWOW64\\x.dll", u""})));
}

// An empty target writes two NULs in a row, the same pattern that ends the list. The parser must
// pair the strings up rather than stop at the first empty one, so all three operations come back.
TEST(PendingFileRenameValue, EmptyTargetsInsideTheListSurvive) {
  const std::vector<PendingFileRename> operations = {
      {u"\\??\\C:\\a", u""}, {u"\\??\\C:\\b", u"!\\??\\C:\\c"}, {u"\\??\\C:\\d", u""}};
  const WString data = FormatPendingFileRenames(operations);
  const auto parsed = ParsePendingFileRenames(data);
  ASSERT_EQ(parsed.size(), operations.size());
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    EXPECT_EQ(U8(parsed[i].source), U8(operations[i].source));
    EXPECT_EQ(U8(parsed[i].target), U8(operations[i].target));
  }
  // A lone NUL is an empty list and parses to no operations.
  EXPECT_TRUE(ParsePendingFileRenames(WString(u"\0", 1)).empty());
}

}  // namespace
}  // namespace Kavrel::Platform
