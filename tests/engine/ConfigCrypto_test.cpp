/*
 * Checks the 64-byte key buffer against layouts spelled out by hand, then checks
 * DecryptConfiguration against bodies built by the fixture helpers. Each body is an RSA key block
 * followed by AES-256-CBC ciphertext, all in base64. The tests cover well-formed bodies, bodies
 * broken in one part at a time, bodies whose last block is cut or altered, and one body packed by
 * the openssl and base64 programs run as child processes. Broken input is expected to give empty
 * text; a bad last block gives only the text that comes before it.
 */
#include "engine/ConfigCrypto.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "support/TempMachine.h"
#include "tests/engine/ConfigFixtures.h"

// Passed to posix_spawnp, so the child programs run with the test's own environment.
extern char** environ;

namespace Kavrel::Assistant {
namespace {

using namespace Kavrel::ConfigTest;

// Turns the array into a string, so that a failed comparison prints the bytes side by side.
std::string BufferText(const std::array<std::uint8_t, kConfigKeyBufferSize>& buffer) {
  return std::string(buffer.begin(), buffer.end());
}

TEST(ConfigKeyBuffer, RepeatsTheKeyTextFromItsFirstByteOrTakesItsFirst64Bytes) {
  const std::string sixteen = "0123456789abcdef";
  // Taking the first 60 bytes and adding ten digits gives a 70-byte key text; only 64 bytes are
  // kept, so the expected text ends in "0123".
  const std::string seventy(70, 'k');
  struct Case {
    std::string keyText;
    std::string expected;
  } cases[] = {
      // 21 copies and the first byte again: x y z x y z ... x.
      {"xyz",
       [] {
         std::string s;
         for (int i = 0; i < 21; ++i) s += "xyz";
         return s + "x";
       }()},
      {sixteen, sixteen + sixteen + sixteen + sixteen},
      {std::string("a\0b", 3),
       [] {
         std::string s;
         while (s.size() < 64) s += std::string("a\0b", 3);
         return s.substr(0, 64);
       }()},
      {std::string(64, 'q'), std::string(64, 'q')},
      {seventy.substr(0, 60) + "0123456789", seventy.substr(0, 60) + "0123"},
      {"", std::string(64, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("key text of " + std::to_string(c.keyText.size()) + " bytes");
    // A case whose expected text is not 64 bytes long fails here, rather than being compared at
    // the wrong length.
    ASSERT_EQ(c.expected.size(), 64u);
    EXPECT_EQ(BufferText(MakeConfigKeyBuffer(c.keyText)), c.expected);
  }
}

TEST(ConfigKeyBuffer, SixteenByteKeyGivesAnAesKeyOfTwoCopiesAndAnIvOfOne) {
  const std::string k = "FEDCBA9876543210";
  // A 16-byte key text fills the buffer with exactly four copies, so the first 32 bytes are two
  // copies and the first 16 bytes are one.
  const std::string buffer = BufferText(MakeConfigKeyBuffer(k));
  EXPECT_EQ(buffer.substr(0, 32), k + k);
  EXPECT_EQ(buffer.substr(0, 16), k);
}

TEST(DecryptConfiguration, RecoversTheDocumentForAnyKeyTextAndLength) {
  // At 100000 bytes, the ciphertext runs to thousands of AES blocks.
  const std::string big(100000, 'd');
  struct Case {
    int bits;
    std::string keyText;
    std::string xml;
  } cases[] = {
      {2048, "0123456789abcdef", "<checkitems/>"},
      {2048, "k", "<checkitems a=\"1\"></checkitems>"},
      {2048, std::string(32, 'Z'), std::string(15, 'x')},
      {2048, std::string(64, 'Y'), std::string(16, 'x')},
      {2048, std::string(100, 'W') + "tail", std::string(17, 'x')},
      {2048, std::string("\0\1\2", 3), "<checkitems>\xE4\xB8\xAD</checkitems>"},
      {2048, "another key", big},
      // The key block is as long as the key's modulus, whatever its size.
      {1024, "0123456789abcdef", "<checkitems/>"},
  };
  // The documents of 15, 16 and 17 bytes sit around the 16-byte AES block. The 16-byte one gains a
  // whole block of padding under the fixture's default padding.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + "-bit key, key text of " + std::to_string(c.keyText.size()) +
                 " bytes, document of " + std::to_string(c.xml.size()));
    // TestKey makes one pair for each size, so the 1024-bit case has its own pair with a smaller
    // key block.
    const RsaKeyPair& pair = TestKey(c.bits);
    EXPECT_EQ(DecryptConfiguration(Pack(c.xml, c.keyText, pair), pair.privateDer), c.xml);
  }
}

TEST(DecryptConfiguration, ToleratesALineEndAfterTheBase64Text) {
  const std::string xml = "<checkitems/>";
  EXPECT_EQ(DecryptConfiguration(Pack(xml) + "\r\n", TestKey().privateDer), xml);
}

TEST(DecryptConfiguration, MalformedBodiesGiveNoText) {
  const RsaKeyPair& pair = TestKey();
  const std::string xml = "<checkitems><data name=\"a\">b</data></checkitems>";
  // The raw body is built once, and each case below spoils one part of it. Cutting at
  // pair.blockSize lands exactly on the end of the key block.
  const std::string raw = PackRaw(xml, "0123456789abcdef");
  const std::string good = Base64(raw);

  struct Case {
    const char* what;
    std::string body;
    std::string key;
  } cases[] = {
      {"empty body", "", pair.privateDer},
      {"characters outside the alphabet", "!!!!" + good.substr(4), pair.privateDer},
      {"padding inside the text", good.substr(0, 2) + "==" + good.substr(4), pair.privateDer},
      {"length not a multiple of four", good.substr(0, good.size() - 1), pair.privateDer},
      {"line breaks inside", good.substr(0, 64) + "\n" + good.substr(64), pair.privateDer},
      {"shorter than one key block", Base64(raw.substr(0, pair.blockSize - 1)), pair.privateDer},
      {"a key block without ciphertext", Base64(raw.substr(0, pair.blockSize)), pair.privateDer},
      {"key block for another key", Pack(xml, "0123456789abcdef", OtherKey()), pair.privateDer},
      {"the wrong private key", good, OtherKey().privateDer},
      {"no private key", good, ""},
      {"a private key that is not DER", good, "not a key"},
      {"an empty key text", Base64(RsaEncrypt(pair, "") + AesEncrypt(xml, std::string(1, '\0'))),
       pair.privateDer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecryptConfiguration(c.body, c.key), "");
  }
}

TEST(DecryptConfiguration, ACiphertextWhoseLastBlockFailsGivesOnlyTheTextBeforeIt) {
  const std::string xml = "<checkitems><data name=\"bank_url\">https://bank.example/</data></checkitems>";
  const std::string raw = PackRaw(xml, "0123456789abcdef");
  const std::string& key = TestKey().privateDer;
  std::string altered = raw;
  // The last byte of the next-to-last block turns the padding byte into a wrong one.
  altered[raw.size() - 17] = static_cast<char>(altered[raw.size() - 17] ^ 0x01);

  // The last block is gone: everything before the block now taken for the last one.
  const std::size_t blocks = (raw.size() - TestKey().blockSize) / 16;
  // The document is 75 bytes, padded to 80, so blocks is 5. Cutting 16 bytes leaves 4 blocks; the
  // fourth is then read as the last and fails its padding, which leaves 48 bytes. Cutting 4 bytes
  // instead leaves 4 whole blocks and 64 bytes.
  EXPECT_EQ(DecryptConfiguration(Base64(raw.substr(0, raw.size() - 16)), key),
            xml.substr(0, (blocks - 2) * 16));
  EXPECT_EQ(DecryptConfiguration(Base64(raw.substr(0, raw.size() - 4)), key),
            xml.substr(0, (blocks - 1) * 16));
  const std::string fromAltered = DecryptConfiguration(Base64(altered), key);
  EXPECT_EQ(fromAltered.size(), (blocks - 1) * 16);
  // The flipped byte is decrypted into block four itself, so the 64 bytes that survive no longer
  // match the document.
  EXPECT_NE(fromAltered, xml.substr(0, fromAltered.size()));
}

// --- The bank's side packing with the openssl command line -------------------------

int RunProgram(const std::vector<std::string>& args, const std::filesystem::path& output) {
  // Runs args[0] and waits for it. The result is its exit status, or -1 if the spawn fails, the
  // wait fails or the child does not exit normally.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With an output path, the child's stdout is sent to that file, created or emptied first; with
  // none, the child writes to the test's stdout.
  if (!output.empty())
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp looks for argv[0] along PATH, so "openssl" and "base64" need no full path.
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives two lowercase hex digits per byte, high nibble first, as openssl enc expects for -K and
// -iv. For example, 'F' (0x46) gives "46".
std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(DecryptConfiguration, ReadsABodyPackedWithTheOpensslCommandLine) {
  const std::filesystem::path dir = Kavrel::Test::MakeTempDir("kavrel-pack");
  const RsaKeyPair& pair = TestKey();
  const std::string keyText = "bank key 24 bytes long!!";
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<checkitems><data name=\"bank_url\">https://bank.example/"
      "</data><item name=\"\xE7\xBD\x91\xE9\x93\xB6\"/></checkitems>\n";
  std::ofstream(dir / "public.pem", std::ios::binary) << pair.publicPem;
  std::ofstream(dir / "key.txt", std::ios::binary) << keyText;
  std::ofstream(dir / "list.xml", std::ios::binary) << xml;
  // This is the fixture's own buffer code rather than the program's. A 24-byte key text gives 24 +
  // 24 + 16 bytes, so the AES key is the key text followed by its first 8 bytes.
  const std::string buffer = KeyBufferOf(keyText);

  // The key text is encrypted with PKCS #1 v1.5 padding, as RsaEncrypt does, which gives a block
  // of pair.blockSize bytes.
  ASSERT_EQ(RunProgram({"openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", (dir / "public.pem").string(),
                        "-pkeyopt", "rsa_padding_mode:pkcs1", "-in", (dir / "key.txt").string(), "-out",
                        (dir / "block.bin").string()},
                       {}),
            0);
  ASSERT_EQ(RunProgram({"openssl", "enc", "-aes-256-cbc", "-K", Hex(buffer.substr(0, 32)), "-iv",
                        Hex(buffer.substr(0, 16)), "-in", (dir / "list.xml").string(), "-out",
                        (dir / "list.enc").string()},
                       {}),
            0);
  // Key block first, then ciphertext: the same layout PackRaw makes.
  std::ofstream(dir / "body.bin", std::ios::binary)
      << ReadAll(dir / "block.bin") << ReadAll(dir / "list.enc");
  // -w0 keeps the base64 text on one line; line breaks inside the text make decryption give
  // nothing.
  ASSERT_EQ(RunProgram({"base64", "-w0", (dir / "body.bin").string()}, dir / "body.b64"), 0);

  EXPECT_EQ(DecryptConfiguration(ReadAll(dir / "body.b64"), pair.privateDer), xml);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace Kavrel::Assistant
