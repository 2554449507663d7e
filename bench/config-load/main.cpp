// Loading a large packed check list: LoadConfiguration (download over HTTPS from the
// local assistant server, base64, RSA, AES, XML parse into the document) beside the
// same steps done by the command-line tools in the same run: curl downloads, openssl
// decodes and decrypts, xmllint --noout parses. Prints the best time of each and the
// ratio (goal: at most 1.5).
//
//   bench-config-load [items] [rounds]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/Deployment.h"
#include "common/FeatureSwitches.h"
#include "engine/ConfigDocument.h"
#include "platform/kernel/Text.h"
#include "support/AssistantServer.h"
#include "support/TempMachine.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Returns the seconds elapsed since start on the steady clock.
double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs a program without a shell; true when it exits with 0.
bool Run(std::vector<std::string> argv) {
  // argv is a by-value copy, so data() gives writable pointers that stay valid until the child has
  // been waited for.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = fork();
  // In the child, execvp searches PATH; if the program cannot be run, the child exits with 127,
  // which Run reports as failure.
  if (pid == 0) {
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  // Returns false also when waitpid fails or the child ends by a signal.
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reads the whole file as bytes; a missing file gives an empty string.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Spill(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Writes two lowercase digits per byte, high nibble first: byte 0x3a gives "3a". So 32 key bytes
// become the 64 hex digits that openssl enc -K takes for AES-256.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// A check list of `items` items shaped like a bank's: about 500 bytes each.
std::string MakeChecklist(int items) {
  // The host, trust and data sections come first, then the items, then appinfo last.
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<checkitems>\n";
  xml += "  <config type=\"host\"><entry>www.kaifubank.example</entry></config>\n";
  xml += "  <config type=\"trust\"><entry>https://www.kaifubank.example</entry></config>\n";
  xml += "  <data name=\"bank_url\">https://www.kaifubank.example/</data>\n";
  char line[1024];
  for (int i = 0; i < items; ++i) {
    // Every item's name, flag, version, paths and ids carry i. %040d zero-pads i to 40 digits, so
    // the sha1 attribute is always 40 characters long.
    std::snprintf(line, sizeof line,
                  "  <item name=\"凯夫银行组件%05d\" type=\"控件\" flag=\"c%d\">\n"
                  "    <detect dtype=\"registry\" type=\"reg_sz\" name=\"DisplayVersion\" value=\"1.0.%d.0\">"
                  "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KaifuPart%05d</detect>\n"
                  "    <detect dtype=\"file\" "
                  "version=\"&gt;=1.0.%d.0\">%%ProgramFiles%%\\KaifuBank\\Part%05d\\part.dll</detect>\n"
                  "    <installer parameter=\"/S\" sha1=\"%040d\">parts/KaifuPart%05dSetup.exe</installer>\n"
                  "    <uninstaller type=\"regid\">KaifuPart%05d</uninstaller>\n"
                  "  </item>\n",
                  i, i, i, i, i, i, i, i, i);
    xml += line;
  }
  xml +=
      "  <appinfo imperative=\"0\"><detect dtype=\"registry\" "
      "name=\"Version\">HKLM\\SOFTWARE\\Kavrel\\Tarnvik</detect></appinfo>\n";
  return xml + "</checkitems>\n";
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults are 10,000 items and 5 rounds; atoi gives 0 for an argument that is not a number.
  const int items = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const fs::path dir = Kavrel::Test::MakeTempDir("kavrel-bench-config");
  const std::string pack = (Kavrel::Test::BinDir() / "kavrel-pack").string();
  const fs::path der = dir / "key.der", pem = dir / "key.pem", xml = dir / "checklist.xml",
                 body = dir / "checklist.body";

  const std::string document = MakeChecklist(items);
  Spill(xml, document);
  // The deployment's key size, 4,096 bits.
  if (!Run({pack, "keygen", der.string(), pem.string()}) ||
      !Run({pack, "pack", pem.string(), xml.string(), body.string()})) {
    std::fprintf(stderr, "kavrel-pack failed (KAVREL_BIN_DIR?)\n");
    return 1;
  }
  Kavrel::Test::AssistantServerOptions options;
  options.checklist = body;
  Kavrel::Test::AssistantServer server;
  // No folder is served; the options make the server hand out the packed body as the check list.
  if (!server.Start({}, options)) {
    std::fprintf(stderr, "assistant-server did not start (KAVREL_BIN_DIR?)\n");
    return 1;
  }
  const std::string url = server.HttpsUrl() + "Assistant_Manage_Pelcor/getXML2";
  std::printf("check list: %d items, %.2f MB of XML, %.2f MB packed; %d rounds\n", items,
              document.size() / 1e6, fs::file_size(body) / 1e6, rounds);

  Kavrel::Test::TempMachine machine;
  // ca_bundle lets LoadConfiguration's HTTPS download accept the local server's certificate, the
  // same CA file that curl is given.
  Spill(dir / "deployment.ini",
        "[deployment]\nrsa_private_key=key.der\nca_bundle=" + server.CaFile().string() + "\n");
  Kavrel::SetDeploymentFileForTesting(dir / "deployment.ini");
  // With this switch on, the loader treats the download as packed, so it runs the same base64, RSA
  // and AES steps as the tools.
  Kavrel::SetFeatureSwitch(Kavrel::kSwitchEncryptedConfig, 1);
  // The URL is converted to UTF-16 because LoadConfiguration takes a wide string.
  const Kavrel::Platform::WString source = Kavrel::Platform::Utf8ToUtf16(url);

  // The tools' steps, each file handed to the next; only splitting the decoded body
  // and writing the key's hex are done here.
  const std::string fetched = (dir / "fetched").string(), raw = (dir / "raw").string(),
                    block = (dir / "block").string(), cipher = (dir / "cipher").string(),
                    keyText = (dir / "key.txt").string(), plain = (dir / "plain.xml").string();
  auto tools = [&]() -> bool {
    if (!Run({"curl", "-sS", "--cacert", server.CaFile().string(), "-o", fetched, url})) return false;
    if (!Run({"openssl", "base64", "-d", "-A", "-in", fetched, "-out", raw})) return false;
    const std::string decoded = Slurp(raw);
    // The first 512 bytes (4,096 bits divided by 8) are the RSA block; the rest is the AES
    // ciphertext.
    Spill(block, decoded.substr(0, 512));
    Spill(cipher, decoded.substr(512));
    if (!Run({"openssl", "pkeyutl", "-decrypt", "-inkey", der.string(), "-keyform", "DER", "-pkeyopt",
              "rsa_padding_mode:pkcs1", "-in", block, "-out", keyText}))
      return false;
    std::string buffer, k = Slurp(keyText);
    while (buffer.size() < 64) buffer += k;
    if (!Run({"openssl", "enc", "-d", "-aes-256-cbc", "-K", Hex(buffer.substr(0, 32)), "-iv",
              Hex(buffer.substr(0, 16)), "-in", cipher, "-out", plain}))
      return false;
    // --noout parses without printing, so only the parse is timed.
    return Run({"xmllint", "--noout", plain});
  };

  double bestOurs = 1e9, bestTools = 1e9;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    // Each side is timed on its own, one after the other, so the two never overlap.
    const auto hr = Kavrel::Assistant::LoadConfiguration(source.c_str());
    const double ours = Since(start);
    const auto loaded = Kavrel::Assistant::TheConfigDocument()->GetItemCount();
    // A load counts only when it returns 0 and yields exactly `items` items.
    if (hr != 0 || loaded != static_cast<std::uint32_t>(items)) {
      std::fprintf(stderr, "LoadConfiguration: 0x%08x, %u items\n", static_cast<unsigned>(hr), loaded);
      return 1;
    }
    start = Clock::now();
    if (!tools()) {
      std::fprintf(stderr, "curl, openssl or xmllint failed\n");
      return 1;
    }
    const double theirs = Since(start);
    // Checks that the tools decrypted to the exact source bytes, so both sides did the same work
    // and the key and IV derivation matched.
    if (Slurp(plain) != document) {
      std::fprintf(stderr, "the tools' plaintext differs from the check list\n");
      return 1;
    }
    std::printf("round %d: LoadConfiguration %.3f s, curl+openssl+xmllint %.3f s\n", i + 1, ours, theirs);
    bestOurs = std::min(bestOurs, ours);
    bestTools = std::min(bestTools, theirs);
  }
  // The ratio is ours over theirs: a best of 0.60 s against 0.50 s gives 1.20.
  std::printf("best: LoadConfiguration %.3f s, curl+openssl+xmllint %.3f s, ratio %.2f (goal <= 1.5)\n",
              bestOurs, bestTools, bestOurs / bestTools);
  // Clears the override before removing the folder that holds the deployment file.
  Kavrel::SetDeploymentFileForTesting({});
  fs::remove_all(dir);
  return 0;
}
