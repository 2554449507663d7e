// File verification on real PE files (32- and 64-bit) of the emulated computer: version
// conditions, digests, missing and unreadable files, and the exact bytes of the log
// lines (code page 936, cut to the log buffer).
#include "engine/FileVerify.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "common/Digest.h"
#include "common/LogFile.h"
#include "engine/CheckResult.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Text.h"
#include "support/PeBuilder.h"
#include "support/TempMachine.h"

namespace Kavrel::Assistant {
namespace {

using Platform::BYTE;
using Platform::WORD;
using Kavrel::Test::PeBuilder;

// The fixed words of the log texts in code page 936.
const std::string kItemFile = "\xbc\xec\xb2\xe2\xcf\xee\xa3\xba\xce\xc4\xbc\xfe";  // 检测项：文件
const std::string kVersionNo = "\xb0\xe6\xb1\xbe\xba\xc5";                         // 版本号
const std::string kMismatch = "\xb2\xbb\xd2\xbb\xd6\xc2";                          // 不一致
const std::string kMissing = "\xb2\xbb\xb4\xe6\xd4\xda";                           // 不存在
const std::string kSource = "\xd4\xb4";                                            // 源
const std::string kTarget = "\xc4\xbf\xb5\xc4";                                    // 目的
const std::string kWideComma = "\xa3\xac";                                         // ，
const std::string kAppFolder = "\xd3\xa6\xd3\xc3";                                 // 应用

// Every line the verifier logs lands here in order; each test clears it before the calls whose
// lines it counts.
std::vector<std::string> g_lines;
// The log writer installed in SetUp: it keeps a copy of each text and reports success with 1.
int CaptureLine(const char* text) {
  g_lines.emplace_back(text);
  return 1;
}

// Builds an entry from name/value pairs only; its text stays empty, since VerifyFile takes the
// path as a separate argument.
ConfigEntry Entry(std::initializer_list<std::pair<const char*, const char*>> attributes) {
  ConfigEntry entry;
  for (const auto& [name, value] : attributes) entry.SetAttribute(name, value);
  return entry;
}

class FileVerifyTest : public ::testing::Test {
 protected:
  // Each test starts with no captured lines, the capture writer in place and a C:\App folder on
  // the emulated machine.
  void SetUp() override {
    g_lines.clear();
    SetVerifyLogWriter(&CaptureLine);
    std::filesystem::create_directories(Folder());
  }
  // Restores a null writer so later tests that install none do not write into g_lines.
  void TearDown() override { SetVerifyLogWriter(nullptr); }

  // The host path behind C:\App of the emulated machine; the tests reach the same files as
  // u"C:\\App\\<name>".
  std::filesystem::path Folder() { return machine_.Machine().DriveC() / "App"; }
  void Write(const std::string& name, const std::vector<BYTE>& bytes) {
    ASSERT_TRUE(Kavrel::Test::WriteBytes(Folder() / name, bytes));
  }
  // Writes a PE32 image (is64 false) or a PE32+ image whose version resource holds a.b.c.d.
  void WritePe(const std::string& name, bool is64, WORD a, WORD b, WORD c, WORD d) {
    Write(name, PeBuilder(is64).AddVersion(a, b, c, d).Build().bytes);
  }

  Kavrel::Test::TempMachine machine_;
};

TEST_F(FileVerifyTest, VersionConditions) {
  struct Case {
    WORD file[4];
    const char* condition;
    int expected;
    std::size_t logLines;
  };
  const Case cases[] = {
      {{1, 0, 0, 5}, ">=1.0.0.5", kCheckInOrder, 1},
      {{1, 0, 1, 0}, ">=1.0.0.5", kCheckInOrder, 1},
      {{1, 0, 0, 4}, ">=1.0.0.5", kCheckOutdated, 2},
      {{1, 2, 0, 0}, "1.2", kCheckInOrder, 1},
      {{1, 2, 0, 1}, "1.2", kCheckOutdated, 2},
      {{1, 9, 9, 9}, "<2", kCheckInOrder, 1},
      {{2, 0, 0, 0}, "<2", kCheckOutdated, 2},
      {{1, 1, 0, 0}, "1.65537.0.0", kCheckInOrder, 1},
      {{3, 0, 0, 0}, ">2.9.65535.65535", kCheckInOrder, 1},
      {{2, 0, 0, 0}, "<=2", kCheckInOrder, 1},
      {{40000, 0, 0, 0}, ">1", kCheckInOrder, 1},
      {{7, 7, 7, 7}, ">=", kCheckInOrder, 1},
  };
  // Every case runs against both image formats, and lib.dll is rewritten each time.
  for (bool is64 : {false, true}) {
    for (const Case& c : cases) {
      g_lines.clear();
      WritePe("lib.dll", is64, c.file[0], c.file[1], c.file[2], c.file[3]);
      // Attribute names are stored lower-case, whatever case the document uses.
      const ConfigEntry entry = Entry({{"Version", c.condition}});
      EXPECT_EQ(VerifyFile(entry, u"C:\\App\\lib.dll"), c.expected) << c.condition << (is64 ? " PE32+" : " PE32");
      EXPECT_EQ(g_lines.size(), c.logLines) << c.condition;
    }
  }
}

TEST_F(FileVerifyTest, VersionLogLinesInCodePage936) {
  // The folder name is not ASCII, so the expected lines build the path from its code page 936
  // bytes in kAppFolder.
  std::filesystem::create_directories(machine_.Machine().DriveC() / "应用");
  ASSERT_TRUE(Kavrel::Test::WriteBytes(machine_.Machine().DriveC() / "应用" / "old.dll",
                               PeBuilder(false).AddVersion(1, 0, 0, 4).Build().bytes));
  EXPECT_EQ(VerifyFile(Entry({{"version", ">=1.0.0.5"}}), u"C:\\应用\\old.dll"), kCheckOutdated);
  const std::string path = "C:\\" + kAppFolder + "\\old.dll";
  ASSERT_EQ(g_lines.size(), 2u);
  EXPECT_EQ(g_lines[0], kItemFile + path + ",xml" + kVersionNo + ":>=1.0.0.5,dwFVMS:65536--dwFVLS:5");
  EXPECT_EQ(g_lines[1], kItemFile + path + "," + kVersionNo + kMismatch + ",dwFileVersionMS:65536--dwFileVersionLS:4");
}

TEST_F(FileVerifyTest, VersionWordsAreLoggedSigned) {
  WritePe("big.dll", true, 0x8001, 2, 0xFFFF, 0xFFFF);
  EXPECT_EQ(VerifyFile(Entry({{"version", "65535.65535.65535.65535"}}), u"C:\\App\\big.dll"), kCheckOutdated);
  ASSERT_EQ(g_lines.size(), 2u);
  // Every word of 65535.65535.65535.65535 makes 0xFFFFFFFF, which is logged as the signed value
  // −1.
  EXPECT_NE(g_lines[0].find(",dwFVMS:-1--dwFVLS:-1"), std::string::npos) << g_lines[0];
  // 0x8001 and 2 make MS 0x80010002 = 2147549186, logged as 2147549186 − 4294967296 = −2147418110.
  EXPECT_NE(g_lines[1].find(",dwFileVersionMS:-2147418110--dwFileVersionLS:-1"), std::string::npos) << g_lines[1];
}

TEST_F(FileVerifyTest, FilesWithoutVersionInformation) {
  // data.dll carries one resource of another type and no version resource; notes.txt is not a PE
  // image at all.
  Write("data.dll", PeBuilder(false).AddResource(WORD{10}, WORD{1}, 0, {1, 2}).Build().bytes);
  Write("notes.txt", {'t', 'e', 'x', 't'});
  // A version resource whose root carries no fixed information: 6-byte header, the
  // key "VS_VERSION_INFO" with its zero, padded to 40 bytes, no value.
  std::vector<BYTE> bare(40, 0);
  // Layout: length 40 at offset 0, value length and type left zero at offsets 2 and 4, the 15
  // UTF-16 units of the key at offsets 6 to 35, its zero at 36 and 37, then two padding bytes up
  // to 40.
  Kavrel::Test::PutLe16(bare, 0, 40);
  const std::u16string key = u"VS_VERSION_INFO";
  for (std::size_t i = 0; i < key.size(); ++i) Kavrel::Test::PutLe16(bare, 6 + 2 * i, key[i]);
  Write("bare.dll", PeBuilder(false).AddResource(WORD{16}, WORD{1}, 0x0804, bare).Build().bytes);
  struct Case {
    const char16_t* path;
    const char* logTail;
  };
  const Case cases[] = {
      {u"C:\\App\\data.dll", ",GetPEVersion GetFileVersionInfoSize dwSize=0,Error:1813"},  // no RT_VERSION
      {u"C:\\App\\notes.txt", ",GetPEVersion GetFileVersionInfoSize dwSize=0,Error:193"},  // not a PE file
      {u"C:\\App\\bare.dll", ",GetPEVersion VerQueryValue failed,Error:1812"},
  };
  for (const Case& c : cases) {
    g_lines.clear();
    // Checked against a version: outdated, not missing.
    EXPECT_EQ(VerifyFile(Entry({{"version", "1.0"}}), c.path), kCheckOutdated);
    ASSERT_EQ(g_lines.size(), 1u);
    // The kItemFile prefix is cut off; these paths are ASCII, so their UTF-8 form equals the code
    // page 936 bytes the verifier writes.
    EXPECT_EQ(g_lines[0].substr(kItemFile.size()), Platform::Utf16ToUtf8(c.path) + c.logTail);
    // Without conditions only existence counts.
    EXPECT_EQ(VerifyFile(ConfigEntry{}, c.path), kCheckInOrder);
  }
}

TEST_F(FileVerifyTest, MissingFileOrFolder) {
  // When the file is absent, a digest condition does not change the result; the file still counts
  // as failed.
  EXPECT_EQ(VerifyFile(Entry({{"md5", "00"}}), u"C:\\App\\none.dll"), kCheckFailed);
  EXPECT_EQ(VerifyFile(ConfigEntry{}, u"C:\\App"), kCheckFailed) << "a folder is not a file";
  // The parent folder is absent too; this third line is counted, but its text is not compared.
  EXPECT_EQ(VerifyFile(ConfigEntry{}, u"C:\\Gone\\x.dll"), kCheckFailed);
  ASSERT_EQ(g_lines.size(), 3u);
  EXPECT_EQ(g_lines[0], kItemFile + kMissing + ":C:\\App\\none.dll");
  EXPECT_EQ(g_lines[1], kItemFile + kMissing + ":C:\\App");
}

TEST_F(FileVerifyTest, Digests) {
  const std::vector<BYTE> bytes = PeBuilder(true).AddVersion(2, 0, 0, 0).Build().bytes;
  Write("pkg.dll", bytes);
  // The digests are computed over exactly the bytes written, so each of them matches pkg.dll.
  const std::string content(bytes.begin(), bytes.end());
  const std::string md5 = TextDigest(content, DigestAlgorithm::MD5);
  const std::string sha1 = TextDigest(content, DigestAlgorithm::SHA1);
  const std::string sm3 = TextDigest(content, DigestAlgorithm::SM3);
  // Differs from md5 only in letter case; the comparison is exact, so this copy never matches.
  std::string md5Upper = md5;
  for (char& ch : md5Upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string wrong40(40, '0');

  struct Case {
    const char* what;
    ConfigEntry entry;
    int expected;
    std::size_t logLines;
  };
  // Only a version condition (one line when met, two when not) and an md5 mismatch write lines;
  // sha1 and sm3 mismatches are silent. The "3" case logs only its two version lines, so md5 "x"
  // is not compared once the version has failed.
  const Case cases[] = {
      {"all three match", Entry({{"md5", md5.c_str()}, {"sha1", sha1.c_str()}, {"sm3", sm3.c_str()}}), kCheckInOrder, 0},
      {"version and digests match", Entry({{"version", "2.0"}, {"SM3", sm3.c_str()}}), kCheckInOrder, 1},
      {"md5 in upper case never matches", Entry({{"md5", md5Upper.c_str()}}), kCheckOutdated, 1},
      {"sha1 differs, no log line", Entry({{"md5", md5.c_str()}, {"sha1", wrong40.c_str()}}), kCheckOutdated, 0},
      {"sm3 differs, no log line", Entry({{"sha1", sha1.c_str()}, {"sm3", md5.c_str()}}), kCheckOutdated, 0},
      {"the version is tested before the digests", Entry({{"version", "3"}, {"md5", "x"}}), kCheckOutdated, 2},
      {"an empty digest is no condition", Entry({{"md5", ""}}), kCheckInOrder, 0},
  };
  for (const Case& c : cases) {
    g_lines.clear();
    EXPECT_EQ(VerifyFile(c.entry, u"C:\\App\\pkg.dll"), c.expected) << c.what;
    EXPECT_EQ(g_lines.size(), c.logLines) << c.what;
  }

  g_lines.clear();
  VerifyFile(Entry({{"md5", md5Upper.c_str()}}), u"C:\\App\\pkg.dll");
  ASSERT_EQ(g_lines.size(), 1u);
  // The mismatch line gives the computed digest as source and the configured one as target, joined
  // by the wide comma.
  EXPECT_EQ(g_lines[0], kItemFile + "C:\\App\\pkg.dll,md5" + kMismatch + "," + kSource + "--" + md5 + kWideComma +
                            kTarget + "--" + md5Upper);
}

// A file held open without sharing read exists but cannot be read: outdated, not missing.
TEST_F(FileVerifyTest, UnreadableFile) {
  WritePe("held.dll", false, 1, 0, 0, 0);
  using namespace Platform;
  // Share mode 0 makes every other open of the file fail while holder stays open, so the file
  // exists but cannot be read.
  HANDLE holder = CreateFileW(u"C:\\App\\held.dll", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);

  EXPECT_EQ(VerifyFile(Entry({{"version", "1.0"}}), u"C:\\App\\held.dll"), kCheckOutdated);
  EXPECT_EQ(VerifyFile(Entry({{"md5", "d41d8cd98f00b204e9800998ecf8427e"}}), u"C:\\App\\held.dll"), kCheckOutdated);
  // An sm3 mismatch logs nothing, which is why only two lines follow.
  EXPECT_EQ(VerifyFile(Entry({{"sm3", "00"}}), u"C:\\App\\held.dll"), kCheckOutdated);
  CloseHandle(holder);

  ASSERT_EQ(g_lines.size(), 2u);
  // The version read fails, so only this error line is written, and no condition line.
  EXPECT_EQ(g_lines[0], kItemFile + "C:\\App\\held.dll,GetPEVersion GetFileVersionInfoSize dwSize=0,Error:32");
  // The computed digest is empty.
  EXPECT_EQ(g_lines[1], kItemFile + "C:\\App\\held.dll,md5" + kMismatch + "," + kSource + "--" + kWideComma + kTarget +
                            "--d41d8cd98f00b204e9800998ecf8427e");

  // Once the handle is closed the same condition is met, so the results above came from the held
  // file.
  EXPECT_EQ(VerifyFile(Entry({{"version", "1.0"}}), u"C:\\App\\held.dll"), kCheckInOrder) << "readable again";
}

// Texts longer than the log buffer are cut to 1,023 bytes, never inside a character.
TEST_F(FileVerifyTest, LongTextsAreCutToTheBuffer) {
  const std::string head = kItemFile + kMissing + ":C:\\";  // 19 + 3 bytes
  ASSERT_EQ(head.size(), 22u);
  struct Case {
    std::u16string tail;  // path after "C:\"
    std::size_t expectedSize;
  };
  const Case cases[] = {
      {std::u16string(2000, u'a'), 1023},
      // Two-byte characters from offset 22: the one at 1022 does not fit.
      {std::u16string(700, u'汉'), 1022},
      // One more ASCII byte first: the characters now end exactly at 1023.
      {u"a" + std::u16string(700, u'汉'), 1023},
      // Exactly 1,023 bytes fit whole.
      {std::u16string(1023 - 22, u'b'), 1023},
  };
  for (const Case& c : cases) {
    g_lines.clear();
    // The whole path goes to the verifier as UTF-16; it converts to code page 936 and cuts the
    // text. 22 + 2000 one-byte characters are cut to exactly 1023.
    const std::u16string path = u"C:\\" + c.tail;
    EXPECT_EQ(VerifyFile(ConfigEntry{}, path), kCheckFailed);
    ASSERT_EQ(g_lines.size(), 1u);
    const std::string& line = g_lines[0];
    EXPECT_EQ(line.size(), c.expectedSize);
    const std::string full = head + Platform::Utf16ToCp936(c.tail);
    // compare returns 0 only when line equals the first line.size() bytes of full, so only the end
    // was dropped.
    EXPECT_EQ(full.compare(0, line.size(), line), 0) << "a prefix of the whole text";
  }
}

// Through the program's log: prefix, the code page 936 bytes, CR LF.
CLogFile* g_testLog = nullptr;
// Forwards verifier lines to the CLogFile under test; g_testLog must be set before this writer is
// installed.
int WriteToTestLog(const char* text) { return g_testLog->WriteLog(text); }

TEST_F(FileVerifyTest, LinesReachTheLogFile) {
  CLogFile log(u"C:\\App\\Log.log");
  g_testLog = &log;
  SetVerifyLogWriter(&WriteToTestLog);
  EXPECT_EQ(VerifyFile(ConfigEntry{}, u"C:\\App\\gone.dll"), kCheckFailed);
  // Switching back before log goes out of scope leaves no writer pointing at the destroyed local
  // log.
  SetVerifyLogWriter(&CaptureLine);

  std::ifstream in(Folder() / "Log.log", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The prefix is a number in parentheses, the date with slashes, the time to milliseconds
  // followed by three literal zeros, then a colon and a space.
  const std::regex prefix(R"(^\(\d+\) \d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3}000: )");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(bytes, match, prefix)) << bytes;
  // After the prefix the bytes are the code page 936 text unchanged, ended by CR LF.
  EXPECT_EQ(bytes.substr(match.length()), kItemFile + kMissing + ":C:\\App\\gone.dll\r\n");
}

}  // namespace
}  // namespace Kavrel::Assistant
