// kavrel-pack: the bank's side of the check list's transport encryption. Makes the
// key pair, packs a check list for the assistant server and, for support, unpacks one.
#include <openssl/crypto.h>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "ChecklistLint.h"
#include "ChecklistXml.h"
#include "engine/ConfigSignature.h"
#include "PackFiles.h"
#include "Packer.h"
#include "RsaKeys.h"

namespace {
using namespace Kavrel::PackTool;

// Printed to standard output for help and to standard error when no command is given.
const char* const kUsage =
    "kavrel-pack: the bank's side of the check list's transport encryption.\n"
    "\n"
    "  kavrel-pack keygen [--bits N] PRIVATE.der PUBLIC.pem\n"
    "      Makes a fresh RSA key pair, 4096 bits unless --bits gives another size of at\n"
    "      least 2048: the private key as PKCS #1 DER (RSAPrivateKey, file mode 0600),\n"
    "      for the program's deployment.ini (rsa_private_key); the public key as PEM\n"
    "      (SubjectPublicKeyInfo), for packing. Existing files are never overwritten.\n"
    "\n"
    "  kavrel-pack keygen --signing SIGNING.pem SIGNING-PUBLIC.pem\n"
    "      Makes the bank's signing key pair (RSA, 3072 bits): the private key as PEM\n"
    "      (PKCS #8, file mode 0600), kept by the bank only; the public key as PEM, for\n"
    "      the program's deployment.ini (signing_public_key).\n"
    "\n"
    "  kavrel-pack pack [--force] [--sign SIGNING.pem] PUBLIC.pem CHECKLIST.xml OUT.body\n"
    "      Encrypts a check list (an XML document whose root is \"checkitems\") with a\n"
    "      fresh random key for the holder of the private key, as the server's getXML2\n"
    "      sends it. OUT.body is replaced as a whole. With --sign the list carries a\n"
    "      signature (RSA with SHA-256 over the plain list, in an XML comment after the\n"
    "      root element) that deployments with signing_public_key require. The list is\n"
    "      linted first (as below); one with errors is refused unless --force is given.\n"
    "\n"
    "  kavrel-pack lint CHECKLIST.xml\n"
    "      Prints every problem of a check list as FILE:LINE:COLUMN: error: TEXT (unknown\n"
    "      kinds and category types, missing attributes, bad host patterns, digests,\n"
    "      version conditions and addresses, packages over http without a digest,\n"
    "      duplicate item flags). Exit status 1 when there is an error.\n"
    "\n"
    "  kavrel-pack unpack PRIVATE.der IN.body OUT.xml\n"
    "      Decrypts a packed check list; OUT.xml \"-\" writes it to standard output.\n"
    "\n"
    "Exit status: 0 on success, 1 when the command fails, 2 on a usage error; the\n"
    "reason goes to standard error.\n";

// These exit codes are the ones the usage text promises.
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

int Fail(const std::string& message) {
  std::cerr << "kavrel-pack: " << message << "\n";
  return kFailed;
}

int UsageError(const std::string& message) {
  std::cerr << "kavrel-pack: " << message << "\nRun \"kavrel-pack --help\" for usage.\n";
  return kUsageError;
}

bool IsHelp(std::string_view arg) { return arg == "-h" || arg == "--help" || arg == "help"; }

// Writes a new key pair, the public file first: when the private one cannot be written,
// no public key is left without its other half. The private bytes are wiped after.
int WriteKeyPair(const std::string& privatePath, std::string& privateBytes, const std::string& publicPath,
                 const std::string& publicBytes) {
  std::string error;
  // The private file is only tried once the public file has been written. If the private write
  // fails, the lambda removes the public file and gives false, so `error` holds the private
  // write's reason.
  const bool written = WriteNewFile(publicPath, publicBytes, 0644, error) &&
                       (WriteNewFile(privatePath, privateBytes, 0600, error) || [&] {
                         std::remove(publicPath.c_str());
                         return false;
                       }());
  // The private bytes are wiped whether or not the write worked, which is why `privateBytes` is
  // taken as non-const.
  OPENSSL_cleanse(privateBytes.data(), privateBytes.size());
  return written ? 0 : Fail(error);
}

// The signing pair: both halves as PEM.
int KeygenSigning(const std::vector<std::string_view>& args) {
  // `args` no longer holds "--signing", so it must hold exactly the two paths.
  if (args.size() != 2) return UsageError("keygen --signing takes SIGNING.pem and SIGNING-PUBLIC.pem");
  const std::string privatePath(args[0]), publicPath(args[1]);
  if (privatePath == publicPath) return UsageError("the two key files must differ");
  std::string error, privatePem, publicPem;
  PkeyPtr key = GenerateRsaKey(kSigningKeyBits, error);
  if (!key || !EncodePrivateKeyPem(key.get(), privatePem, error) || !EncodePublicKeyPem(key.get(), publicPem, error))
    return Fail(error);
  return WriteKeyPair(privatePath, privatePem, publicPath, publicPem);
}

int Keygen(std::vector<std::string_view> args) {
  // "--signing" is only seen as the first argument, and the signing size is fixed, so "--bits"
  // does not apply to it.
  if (!args.empty() && args[0] == "--signing") return KeygenSigning({args.begin() + 1, args.end()});
  unsigned bits = kDefaultKeyBits;
  if (!args.empty() && args[0] == "--bits") {
    if (args.size() < 2) return UsageError("--bits needs a number");
    const std::string_view text = args[1];
    // from_chars rejects a sign or leading blanks, and the end check rejects trailing text such as
    // "2048x". The value must then lie in 2048 to 16384.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bits);
    if (ec != std::errc() || end != text.data() + text.size() || bits < kMinimumKeyBits || bits > 16384)
      return UsageError("--bits takes a number from 2048 to 16384, not \"" + std::string(text) + "\"");
    // The option and its number are dropped, so only the two paths are left.
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 2) return UsageError("keygen takes PRIVATE.der and PUBLIC.pem");
  const std::string privatePath(args[0]), publicPath(args[1]);
  // Only the texts are compared, so "a.pem" and "./a.pem" pass this check.
  if (privatePath == publicPath) return UsageError("the two key files must differ");

  std::string error, der, pem;
  PkeyPtr key = GenerateRsaKey(bits, error);
  if (!key || !EncodePrivateKeyDer(key.get(), der, error) || !EncodePublicKeyPem(key.get(), pem, error))
    return Fail(error);
  return WriteKeyPair(privatePath, der, publicPath, pem);
}

// Prints the problems as FILE:LINE:COLUMN: ...; true when none is an error.
bool LintReport(const std::string& path, const std::string& document, std::ostream& out) {
  // Every problem is printed, but only problems that count as errors make the result false.
  const std::vector<LintProblem> problems = LintChecklist(document);
  for (const LintProblem& problem : problems) out << path << ":" << FormatLintProblem(problem) << "\n";
  return !HasLintErrors(problems);
}

int Lint(const std::vector<std::string_view> args) {
  if (args.size() != 1) return UsageError("lint takes CHECKLIST.xml");
  std::string error, document;
  if (!ReadWholeFile(std::string(args[0]), document, error)) return Fail(error);
  // The report goes to standard output here, and errors give exit status 1.
  return LintReport(std::string(args[0]), document, std::cout) ? 0 : kFailed;
}

int Pack(std::vector<std::string_view> args) {
  std::string signingKeyPath;
  bool force = false;
  // Options are only read before the three paths. They may come in any order and be repeated, and
  // the last "--sign" wins.
  while (!args.empty() && (args[0] == "--sign" || args[0] == "--force")) {
    if (args[0] == "--force") {
      force = true;
      args.erase(args.begin());
      continue;
    }
    if (args.size() < 2) return UsageError("--sign needs the signing key's file");
    signingKeyPath = std::string(args[1]);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 3) return UsageError("pack takes PUBLIC.pem, CHECKLIST.xml and OUT.body");
  std::string error, pem, document, keyText, body;
  // The public key is read and decoded before the check list, so a bad key fails before any
  // linting.
  if (!ReadWholeFile(std::string(args[0]), pem, error)) return Fail(error);
  PkeyPtr key = DecodePublicKeyPem(pem, error);
  if (!key) return Fail(std::string(args[0]) + ": " + error);
  if (!ReadWholeFile(std::string(args[1]), document, error)) return Fail(error);
  if (!CheckChecklistXml(document, error)) return Fail(std::string(args[1]) + ": " + error);
  // In pack the report goes to standard error. With --force the errors are still printed, but
  // packing goes on.
  if (!LintReport(std::string(args[1]), document, std::cerr) && !force)
    return Fail(std::string(args[1]) + ": the check list has errors (above); nothing packed (--force packs it anyway)");
  if (!signingKeyPath.empty()) {
    std::string signingKey, signedDocument;
    if (!ReadWholeFile(signingKeyPath, signingKey, error)) return Fail(error);
    // The signature is made over the list as it was linted, and the signed text is what gets
    // encrypted.
    const bool signedOk = Kavrel::Assistant::SignConfiguration(document, signingKey, &signedDocument, &error);
    // The signing key's bytes are wiped whether or not signing worked.
    OPENSSL_cleanse(signingKey.data(), signingKey.size());
    if (!signedOk) return Fail(signingKeyPath + ": " + error);
    document = std::move(signedDocument);
  }
  // A fresh key text is made for each pack, and it is wiped right after use whatever the outcome.
  if (!MakeKeyText(keyText, error)) return Fail(error);
  const bool packed = PackConfiguration(document, key.get(), keyText, body, error);
  OPENSSL_cleanse(keyText.data(), keyText.size());
  // The output is only written after packing has worked, so a failed pack makes no call that
  // touches OUT.body.
  if (!packed || !ReplaceFile(std::string(args[2]), body, error)) return Fail(error);
  return 0;
}

int Unpack(const std::vector<std::string_view>& args) {
  if (args.size() != 3) return UsageError("unpack takes PRIVATE.der, IN.body and OUT.xml");
  std::string error, der, body, document;
  if (!ReadWholeFile(std::string(args[0]), der, error)) return Fail(error);
  if (!ReadWholeFile(std::string(args[1]), body, error)) return Fail(error);
  const bool unpacked = UnpackConfiguration(body, der, document, error);
  // The private key's bytes are wiped before the result is even checked.
  OPENSSL_cleanse(der.data(), der.size());
  if (!unpacked) return Fail(std::string(args[1]) + ": " + error);
  if (args[2] == "-") {
    std::cout.write(document.data(), std::streamsize(document.size()));
    std::cout.flush();
    // The stream state is checked after the flush, so a failed write to standard output gives
    // status 1.
    return std::cout ? 0 : Fail("cannot write to standard output");
  }
  return ReplaceFile(std::string(args[2]), document, error) ? 0 : Fail(error);
}

}  // namespace

int main(int argc, char** argv) {
  // With no command, the usage goes to standard error with the usage-error status.
  if (argc < 2) {
    std::cerr << kUsage;
    return kUsageError;
  }
  const std::string_view command = argv[1];
  if (IsHelp(command)) {
    std::cout << kUsage;
    return 0;
  }
  // The program name and the command are left out, so each command sees only its own arguments.
  const std::vector<std::string_view> args(argv + 2, argv + argc);
  if (command == "keygen") return Keygen(args);
  if (command == "pack") return Pack(args);
  if (command == "unpack") return Unpack(args);
  if (command == "lint") return Lint(args);
  return UsageError("unknown command \"" + std::string(command) + "\"; use keygen, pack, lint or unpack");
}
