// kavrel-pack, run as a program: its keys and bodies checked with the openssl command
// line (an implementation of the format independent of ours), bodies made by the
// openssl command line unpacked, and every failure leaving no output behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/TempMachine.h"
#include "support/ToolRun.h"

namespace {
namespace fs = std::filesystem;

using Result = Kavrel::Test::ToolResult;

// Reads the whole file as bytes, and a file that cannot be opened reads as an empty string.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's content with the given bytes and creates the file when it is missing.
void Spill(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Runs `program` (searched in PATH when it has no slash) without a shell; `input` is
// its standard input, `mask` its umask.
Result Run(const std::string& program, const std::vector<std::string>& args, const std::string& input = "",
           mode_t mask = 022) {
  // The empty list adds nothing to the tool's environment.
  return Kavrel::Test::RunTool(program, args, input, {}, mask);
}

Result Pack(const std::vector<std::string>& args, mode_t mask = 022) {
  return Run((Kavrel::Test::BinDir() / "kavrel-pack").string(), args, "", mask);
}

// The openssl command line, found through PATH, is the reference for every format check.
Result OpenSsl(const std::vector<std::string>& args) { return Run("openssl", args); }

// Gives two lowercase digits per byte, high half first: byte 0x3A gives "3a". openssl enc takes
// its -K and -iv in this form.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// The 64-byte buffer the program fills from a key text, built here on its own.
std::string KeyBuffer(const std::string& keyText) {
  // The key text is repeated until there are at least 64 bytes, then cut. For example, "xyz" takes
  // 22 copies (66 bytes) and is cut to 64, ending in "x". The AES key is the first 32 bytes and
  // the IV the first 16, so the two overlap.
  std::string buffer;
  while (buffer.size() < 64) buffer += keyText;
  return buffer.substr(0, 64);
}

bool IsBase64Text(const std::string& text) {
  // Accepts only single-line base64: the length is a multiple of 4, with at most two trailing '='.
  // "QUJD" and "QQ==" pass, while "Q===" and "QUJ" fail, and any line break fails the character
  // check below.
  if (text.empty() || text.size() % 4 != 0) return false;
  const std::size_t body = text.find_last_not_of('=') + 1;
  if (text.size() - body > 2) return false;
  for (std::size_t i = 0; i < body; ++i) {
    const char c = text[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return false;
  }
  return true;
}

// The https base means the list's files need no digest. The item name is raw UTF-8, so packing
// must carry bytes outside ASCII unchanged.
const std::string kChecklist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<checkitems base=\"https://127.0.0.1/files/\">\n"
    "  <config type=\"host\"><entry>www.kavrel-bank.example</entry></config>\n"
    "  <data name=\"bank_url\">https://www.kavrel-bank.example/</data>\n"
    "  <item name=\"\xe5\x87\xaf\xe5\xa4\xab\xe5\xae\x89\xe5\x85\xa8\xe6\x8e\xa7\xe4\xbb\xb6\" flag=\"safe\">"
    "<detect dtype=\"file\">%SystemRoot%\\a.dll</detect></item>\n"
    "</checkitems>\n";

// One 2,048-bit key pair for the suite (the format does not fix the size; a smaller
// key keeps the suite quick) and a folder per test.
class KavrelPackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // keys_ is a heap path set here and freed in TearDownTestSuite. The pair is made once and
    // shared by every test of the suite.
    keys_ = new fs::path(Kavrel::Test::MakeTempDir("kavrel-pack-keys"));
    const Result made = Pack({"keygen", "--bits", "2048", PrivateKey(), PublicKey()});
    ASSERT_EQ(made.status, 0) << made.err;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*keys_);
    delete keys_;
  }
  // Each test's folder is removed together with everything written into it.
  void TearDown() override { fs::remove_all(dir_); }

  static std::string PrivateKey() { return (*keys_ / "private.der").string(); }
  static std::string PublicKey() { return (*keys_ / "public.pem").string(); }
  // Only names a path in the test's folder; nothing is created.
  std::string File(const std::string& name) const { return (dir_ / name).string(); }
  std::string Write(const std::string& name, const std::string& content) const {
    Spill(dir_ / name, content);
    return File(name);
  }

  // Decrypts a body with the openssl command line: the key block with the private key,
  // then the rest with the key and IV from the key text's buffer.
  std::string DecryptWithOpenSsl(const std::string& bodyFile, std::string* keyText = nullptr) const {
    const Result bytes = OpenSsl({"base64", "-d", "-A", "-in", bodyFile});
    EXPECT_EQ(bytes.status, 0) << bytes.err;
    const std::string decoded = bytes.out;
    // A 2,048-bit RSA key encrypts to 256 bytes, so this size matches the suite's key only. The
    // rest must be whole 16-byte AES blocks.
    const std::size_t blockSize = 256;
    EXPECT_GT(decoded.size(), blockSize);
    EXPECT_EQ((decoded.size() - blockSize) % 16, 0u);
    // The two pieces go to files named block and cipher in the test's folder, which
    // AFailedPackKeepsThePreviousBody expects to find there.
    const std::string block = Write("block", decoded.substr(0, blockSize));
    const std::string cipher = Write("cipher", decoded.substr(blockSize));
    // The key block is RSA with PKCS #1 v1.5 padding, and its plain text is the key text.
    const Result key = OpenSsl({"pkeyutl", "-decrypt", "-inkey", PrivateKey(), "-keyform", "DER", "-pkeyopt",
                                "rsa_padding_mode:pkcs1", "-in", block});
    EXPECT_EQ(key.status, 0) << key.err;
    if (keyText) *keyText = key.out;
    const std::string buffer = KeyBuffer(key.out);
    // A 32-character key text fills the buffer with exactly two copies, so the AES key is the
    // whole text and the IV is its first 16 characters. openssl enc strips the padding and fails
    // when the padding is wrong.
    const Result plain = OpenSsl({"enc", "-d", "-aes-256-cbc", "-K", Hex(buffer.substr(0, 32)), "-iv",
                                  Hex(buffer.substr(0, 16)), "-in", cipher});
    EXPECT_EQ(plain.status, 0) << plain.err;
    return plain.out;
  }

  static fs::path* keys_;
  // Each test gets a fresh folder, made when the fixture is built.
  fs::path dir_ = Kavrel::Test::MakeTempDir("kavrel-pack-test");
};
fs::path* KavrelPackTest::keys_ = nullptr;

TEST_F(KavrelPackTest, KeygenMakesAPkcs1PrivateKeyAndItsPublicKey) {
  // The size in use: 4,096 bits, whatever the umask lets through.
  const std::string privateKey = File("bank.der"), publicKey = File("bank.pem");
  // Umask 0 lets every permission bit through, so the 0600 mode checked below comes from the
  // program itself.
  const Result made = Pack({"keygen", privateKey, publicKey}, 0);
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(fs::status(privateKey).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // RSAPrivateKey: SEQUENCE { INTEGER 0, INTEGER n (513 bytes with its leading zero)
  // ... }; PKCS #8 would have a SEQUENCE (the algorithm) after the version instead.
  const std::string der = Slurp(privateKey);
  ASSERT_GT(der.size(), 16u);
  // 30 82 opens a SEQUENCE with a two-byte length. Bytes 4 to 11 are 02 01 00, the version 0, then
  // 02 82 02 01 00, the modulus INTEGER of 0x0201 = 513 bytes starting with its zero.
  EXPECT_EQ(Hex(der.substr(0, 2)), "3082");
  EXPECT_EQ(Hex(der.substr(4, 8)), "0201000282020100");
  // A 4,096-bit key's DER is about 2,348 bytes, and the lengths of its other integers vary a
  // little, hence the tolerance.
  EXPECT_NEAR(double(der.size()), 2348, 8);

  // The two files are one pair, and the public one is a SubjectPublicKeyInfo PEM.
  const Result derived = OpenSsl({"pkey", "-inform", "DER", "-in", privateKey, "-pubout"});
  ASSERT_EQ(derived.status, 0) << derived.err;
  EXPECT_EQ(derived.out, Slurp(publicKey));
  // rfind from position 0 can match only at the start, so this checks that the file begins with
  // the header.
  EXPECT_EQ(derived.out.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
}

TEST_F(KavrelPackTest, KeygenNeverOverwritesAKey) {
  const std::string privateKey = Write("bank.der", "the deployment's key");
  // An existing private key path stops keygen before anything is written, and the error names that
  // file.
  const Result again = Pack({"keygen", "--bits", "2048", privateKey, File("new.pem")});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("bank.der"), std::string::npos) << again.err;
  EXPECT_EQ(Slurp(privateKey), "the deployment's key");
  EXPECT_FALSE(fs::exists(File("new.pem")));  // no half of a pair left behind

  const std::string publicKey = Write("old.pem", "kept");
  // The same holds when only the public key's path is already taken.
  EXPECT_EQ(Pack({"keygen", "--bits", "2048", File("fresh.der"), publicKey}).status, 1);
  EXPECT_EQ(Slurp(publicKey), "kept");
  EXPECT_FALSE(fs::exists(File("fresh.der")));
}

TEST_F(KavrelPackTest, PackedBodiesUnpackAndDecryptWithOpenSsl) {
  const struct {
    const char* what;
    std::string document;
  } cases[] = {
      {"check list", kChecklist},
      {"byte order mark, no declaration",
       "\xEF\xBB\xBF<checkitems><data name=\"x\">\xe5\x87\xaf</data></checkitems>"},
      {"a whole number of AES blocks", "<checkitems>" + std::string(39, ' ') + "</checkitems>"},
      {"large", "<checkitems>" + std::string(1 << 20, '\n') + "</checkitems>"},
  };
  // The opening tag's 12 bytes, 39 spaces and the closing tag's 13 bytes make 64, four AES blocks,
  // so the padding must add a whole block.
  ASSERT_EQ(cases[2].document.size() % 16, 0u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files are overwritten on each round.
    const std::string xml = Write("list.xml", c.document), body = File("list.body");
    const Result packed = Pack({"pack", PublicKey(), xml, body});
    ASSERT_EQ(packed.status, 0) << packed.err;
    const std::string text = Slurp(body);
    EXPECT_TRUE(IsBase64Text(text)) << "one base64 text without line breaks";

    std::string keyText;
    // openssl must give back exactly the input bytes, byte order mark included, so the list is
    // packed as it is and not rewritten.
    EXPECT_EQ(DecryptWithOpenSsl(body, &keyText), c.document);
    // The program's own unpack must agree with openssl on the same body.
    const Result unpacked = Pack({"unpack", PrivateKey(), body, File("out.xml")});
    EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_EQ(Slurp(File("out.xml")), c.document);
    // The key text is printable: a reader that takes it as a C string gets all of it.
    EXPECT_EQ(keyText.size(), 32u);
    EXPECT_TRUE(IsBase64Text(keyText)) << keyText;
  }
}

TEST_F(KavrelPackTest, SignedListsCarryASignatureTheOpenSslCommandLineVerifies) {
  const std::string signing = File("signing.pem"), signingPublic = File("signing-public.pem");
  // --signing makes a separate signing pair, 3072 bits as the openssl text dump below shows, again
  // with mode 0600 whatever the umask.
  const Result made = Pack({"keygen", "--signing", signing, signingPublic}, 0);
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(fs::status(signing).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(OpenSsl({"pkey", "-in", signing, "-noout", "-text"}).out.find("3072 bit"), std::string::npos);

  const std::string body = File("list.body");
  // --sign puts the signature inside the encrypted list, so the body has to be decrypted before
  // the signature can be seen.
  const Result packed = Pack({"pack", "--sign", signing, PublicKey(), Write("list.xml", kChecklist), body});
  ASSERT_EQ(packed.status, 0) << packed.err;
  // The plain list, then one comment after the root element with the signature over
  // everything before its line.
  const std::string plain = DecryptWithOpenSsl(body);
  const std::string opening = "\n<!-- kavrel-signature rsa-sha256 ";
  // rfind takes the last such comment, and the covered text stops before the newline that opens
  // it.
  const std::size_t at = plain.rfind(opening);
  ASSERT_NE(at, std::string::npos) << plain;
  const std::size_t end = plain.find(" -->", at);
  ASSERT_NE(end, std::string::npos);
  Write("covered.xml", plain.substr(0, at));
  // The base64 between the opening and " -->" becomes a file for openssl to decode.
  Write("signature.b64", plain.substr(at + opening.size(), end - at - opening.size()) + "\n");
  ASSERT_EQ(OpenSsl({"base64", "-d", "-A", "-in", File("signature.b64"), "-out", File("signature.bin")}).status, 0);
  // dgst -verify checks an RSA signature over the SHA-256 of covered.xml with the signing public
  // key, and status 0 means it matches.
  const Result verified = OpenSsl({"dgst", "-sha256", "-verify", signingPublic, "-signature", File("signature.bin"),
                                   File("covered.xml")});
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;

  // Only a private key signs.
  EXPECT_EQ(Pack({"pack", "--sign", signingPublic, PublicKey(), File("list.xml"), File("other.body")}).status, 1);
  // The refused pack leaves no body behind.
  EXPECT_FALSE(fs::exists(File("other.body")));
}

// Packing the same list twice must pick two different key texts, so the bodies differ too.
TEST_F(KavrelPackTest, EveryPackHasItsOwnKey) {
  const std::string xml = Write("list.xml", kChecklist);
  ASSERT_EQ(Pack({"pack", PublicKey(), xml, File("a.body")}).status, 0);
  ASSERT_EQ(Pack({"pack", PublicKey(), xml, File("b.body")}).status, 0);
  std::string keyA, keyB;
  EXPECT_EQ(DecryptWithOpenSsl(File("a.body"), &keyA), kChecklist);
  EXPECT_EQ(DecryptWithOpenSsl(File("b.body"), &keyB), kChecklist);
  EXPECT_NE(keyA, keyB);
  EXPECT_NE(Slurp(File("a.body")), Slurp(File("b.body")));
}

TEST_F(KavrelPackTest, UnpacksBodiesPackedWithTheOpenSslCommandLine) {
  // Key texts shorter than the buffer are repeated from their first byte; longer ones
  // give their first 64 bytes.
  const std::string keyTexts[] = {"xyz", "0123456789abcdef", std::string(64, 'k'),
                                  "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/-_%$#@!"};
  // None of these key texts is 32 characters long. The last one is 72 characters, of which only 64
  // count. "0123456789abcdef" fills the buffer four times, so the IV is the text itself.
  for (const std::string& keyText : keyTexts) {
    SCOPED_TRACE(keyText);
    const std::string buffer = KeyBuffer(keyText);
    // The body is built by hand. The key text is RSA-encrypted with the suite's public key, and
    // the list is AES-encrypted with the key and IV from the buffer. The two are joined and
    // base64-encoded on one line.
    const Result block = OpenSsl({"pkeyutl", "-encrypt", "-pubin", "-inkey", PublicKey(), "-pkeyopt",
                                  "rsa_padding_mode:pkcs1", "-in", Write("key.txt", keyText)});
    ASSERT_EQ(block.status, 0) << block.err;
    const Result cipher = OpenSsl({"enc", "-aes-256-cbc", "-K", Hex(buffer.substr(0, 32)), "-iv",
                                   Hex(buffer.substr(0, 16)), "-in", Write("list.xml", kChecklist)});
    ASSERT_EQ(cipher.status, 0) << cipher.err;
    const Result body = OpenSsl({"base64", "-A", "-in", Write("raw", block.out + cipher.out)});
    ASSERT_EQ(body.status, 0) << body.err;

    // "-" as the output sends the list to standard output.
    const Result unpacked = Pack({"unpack", PrivateKey(), Write("list.body", body.out), "-"});
    EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_EQ(unpacked.out, kChecklist);
  }
}

TEST_F(KavrelPackTest, BodiesThatDoNotDecryptFailWithoutOutput) {
  const std::string xml = Write("list.xml", kChecklist), body = File("list.body");
  ASSERT_EQ(Pack({"pack", PublicKey(), xml, body}).status, 0);
  const std::string text = Slurp(body);
  const std::string otherKey = File("other.der");
  ASSERT_EQ(Pack({"keygen", "--bits", "2048", otherKey, File("other.pem")}).status, 0);
  // Without its last AES block the body is still whole base64 and whole blocks: only
  // the failing padding tells, and the program leaves that block out silently.
  const Result decoded = OpenSsl({"base64", "-d", "-A", "-in", body});
  ASSERT_EQ(decoded.status, 0);
  // Dropping the last 16 bytes and re-encoding keeps the base64 whole.
  const Result lastBlockCut =
      OpenSsl({"base64", "-A", "-in", Write("cut.raw", decoded.out.substr(0, decoded.out.size() - 16))});
  ASSERT_EQ(lastBlockCut.status, 0);

  // "only the key block" takes 344 characters, which decode to 344 / 4 × 3 = 258 bytes: the
  // 256-byte key block and two bytes of the AES part. "cut short" drops 24 characters, a multiple
  // of 4, so the text keeps base64's length.
  const struct {
    const char* what;
    std::string key;
    std::string body;
  } cases[] = {
      {"another key", otherKey, text},
      {"cut short", PrivateKey(), text.substr(0, text.size() - 24)},
      {"the last block cut off", PrivateKey(), lastBlockCut.out},
      {"only the key block", PrivateKey(), text.substr(0, 344)},
      {"not base64", PrivateKey(), "<checkitems/>"},
      {"the public key as the private one", PublicKey(), text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result unpacked = Pack({"unpack", c.key, Write("in.body", c.body), File("out.xml")});
    EXPECT_EQ(unpacked.status, 1);
    // Every failure message starts with the program's name.
    EXPECT_EQ(unpacked.err.rfind("kavrel-pack: ", 0), 0u) << unpacked.err;
    // No output file appears for any failing case.
    EXPECT_FALSE(fs::exists(File("out.xml")));
  }
}

TEST_F(KavrelPackTest, RefusesWhatItCannotPack) {
  const std::string xml = Write("list.xml", kChecklist);
  // Status 2 marks wrong use of the command line, and status 1 marks a file that is missing or
  // wrong.
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* message;  // part of what it says
  } cases[] = {
      {"no command", {}, 2, "kavrel-pack pack [--force] [--sign SIGNING.pem] PUBLIC.pem"},
      {"unknown command", {"seal", PublicKey(), xml, File("out")}, 2, "seal"},
      {"too few arguments", {"pack", PublicKey(), xml}, 2, "pack takes"},
      {"too many arguments", {"unpack", PrivateKey(), xml, File("out"), File("more")}, 2, "unpack takes"},
      {"a key too small", {"keygen", "--bits", "1024", File("k.der"), File("out")}, 2, "--bits"},
      {"--sign without its key", {"pack", "--sign"}, 2, "--sign needs"},
      {"a signing pair without its files", {"keygen", "--signing", File("out")}, 2, "keygen --signing takes"},
      {"a missing check list", {"pack", PublicKey(), File("missing.xml"), File("out")}, 1, "missing.xml"},
      {"a missing key", {"pack", File("missing.pem"), xml, File("out")}, 1, "missing.pem"},
      {"the private key for packing", {"pack", PrivateKey(), xml, File("out")}, 1, "public key"},
      {"a folder for a key", {"pack", dir_.string(), xml, File("out")}, 1, "not a regular file"},
      {"not XML", {"pack", PublicKey(), Write("a.xml", "client_url=x\n"), File("out")}, 1, "well-formed"},
      {"unclosed XML", {"pack", PublicKey(), Write("b.xml", "<checkitems><item>"), File("out")}, 1, "line 1"},
      {"another root", {"pack", PublicKey(), Write("c.xml", "<items/>"), File("out")}, 1, "\"items\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Pack(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Every case that names an output uses File("out"), and none may create it.
    EXPECT_FALSE(fs::exists(File("out")));
  }
  // --help prints the usage on standard output and succeeds.
  const Result help = Pack({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("kavrel-pack pack [--force] [--sign SIGNING.pem] PUBLIC.pem CHECKLIST.xml OUT.body"),
            std::string::npos);
}

TEST_F(KavrelPackTest, AFailedPackKeepsThePreviousBody) {
  const std::string body = Write("list.body", "previous body");
  // A failing pack leaves the existing body exactly as it was.
  EXPECT_EQ(Pack({"pack", PublicKey(), Write("bad.xml", "<checkitems>"), body}).status, 1);
  EXPECT_EQ(Slurp(body), "previous body");
  EXPECT_EQ(Pack({"pack", PublicKey(), Write("list.xml", kChecklist), body}).status, 0);
  EXPECT_EQ(DecryptWithOpenSsl(body), kChecklist);
  // Nothing but the body itself is left in the folder.
  std::vector<std::string> names;
  // Only the inputs, the body, and DecryptWithOpenSsl's block and cipher files may be present, so
  // pack leaves no file of its own beside the body.
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"bad.xml", "block", "cipher", "list.body", "list.xml"}));
}

}  // namespace
