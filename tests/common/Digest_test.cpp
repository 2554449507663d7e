// Digests of texts and files: the published test vectors, files larger than one read,
// and files that cannot be read.
#include "common/Digest.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/kernel/File.h"
#include "support/PeBuilder.h"
#include "support/TempMachine.h"

namespace Kavrel {
namespace {

using Platform::BYTE;

// Gives `piece` joined `times` times, for example "abcd" 16 times is 64 bytes; empty when `times`
// is zero or less.
std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(TextDigest, KnownVectors) {
  struct Case {
    std::string input;
    DigestAlgorithm algorithm;
    const char* expected;
  };
  const Case cases[] = {
      {"", DigestAlgorithm::MD5, "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", DigestAlgorithm::MD5, "900150983cd24fb0d6963f7d28e17f72"},
      {"", DigestAlgorithm::SHA1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", DigestAlgorithm::SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {std::string(1000000, 'a'), DigestAlgorithm::SHA1, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      // GB/T 32905 examples.
      {"abc", DigestAlgorithm::SM3, "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
      {Repeat("abcd", 16),
       DigestAlgorithm::SM3, "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
      // Bytes that are not text pass through unchanged.
      {std::string("\0\xff\x80", 3), DigestAlgorithm::MD5, "4fd64cb80c3f86e1e9d0f559af8b370f"},
  };
  // Only the first 8 bytes go into a failure message, so the million-byte input does not flood the
  // output.
  for (const Case& c : cases) EXPECT_EQ(TextDigest(c.input, c.algorithm), c.expected) << c.input.substr(0, 8);
}

TEST(TextDigest, IncrementalEqualsWhole) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  for (DigestAlgorithm algorithm : {DigestAlgorithm::MD5, DigestAlgorithm::SHA1, DigestAlgorithm::SM3}) {
    Digester digester(algorithm);
    // The 43-character text goes in as nine pieces of 5 bytes and a last one of 3, so piece edges
    // fall inside blocks.
    for (std::size_t i = 0; i < text.size(); i += 5) digester.Update(std::string_view(text).substr(i, 5));
    EXPECT_EQ(digester.FinishHex(), TextDigest(text, algorithm));
    // After the first FinishHex the digester is spent and gives an empty string.
    EXPECT_EQ(digester.FinishHex(), "") << "a spent digester gives nothing";
  }
}

class FileDigestTest : public ::testing::Test {
 protected:
  std::filesystem::path Folder() {
    const auto folder = machine_.Machine().DriveC() / "Data";
    std::filesystem::create_directories(folder);
    return folder;
  }
  Kavrel::Test::TempMachine machine_;
};

// Sizes around the read size: a digest over pieces must equal the digest of the whole.
TEST_F(FileDigestTest, EqualsTextDigestOfTheContent) {
  // With a 256 KiB read size these cover an empty file, one byte, one byte short of a read,
  // exactly one, one over, and 786509 bytes, three full reads plus 77.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{256 * 1024 - 1}, std::size_t{256 * 1024},
                           std::size_t{256 * 1024 + 1}, std::size_t{3 * 256 * 1024 + 77}}) {
    std::vector<BYTE> bytes(size);
    // The bytes follow no 256-byte period, so a piece read out of place would change the digest;
    // for example byte 7 is (217 + 1) % 251 = 218.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>((i * 31 + i / 7) % 251);
    ASSERT_TRUE(Kavrel::Test::WriteBytes(Folder() / "blob.bin", bytes));
    const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (DigestAlgorithm algorithm : {DigestAlgorithm::MD5, DigestAlgorithm::SHA1, DigestAlgorithm::SM3})
      EXPECT_EQ(FileDigest(u"c:\\DATA\\Blob.bin", algorithm), TextDigest(content, algorithm)) << size;
  }
}

TEST_F(FileDigestTest, UnreadableGivesEmpty) {
  ASSERT_TRUE(Kavrel::Test::WriteBytes(Folder() / "held.bin", {1, 2, 3}));
  EXPECT_EQ(FileDigest(u"C:\\Data\\missing.bin", DigestAlgorithm::MD5), "");
  EXPECT_EQ(FileDigest(u"C:\\NoSuchFolder\\x.bin", DigestAlgorithm::MD5), "");
  // A folder, like a missing file or folder, gives the empty string rather than a digest.
  EXPECT_EQ(FileDigest(u"C:\\Data", DigestAlgorithm::SHA1), "") << "a folder";

  // Held open for writing without sharing read: the digest cannot be taken.
  using namespace Platform;
  // Share mode 0 lets no other open read the file while this handle lives.
  HANDLE holder = CreateFileW(u"C:\\Data\\held.bin", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(FileDigest(u"C:\\Data\\held.bin", DigestAlgorithm::SM3), "");
  CloseHandle(holder);
  // Once the handle is closed the same file can be read again, and its digest is that of the three
  // bytes written above.
  EXPECT_EQ(FileDigest(u"C:\\Data\\held.bin", DigestAlgorithm::MD5), "5289df737df57326fcdd22597afb1fac");
}

}  // namespace
}  // namespace Kavrel
