/*
 * Reads the deployment settings from INI text. ParseDeployment walks the text line by line,
 * remembers whether it is inside the [deployment] section, trims and unquotes keys and values, and
 * resolves the path keys against the file's folder. Deployment() loads the file once under g_lock,
 * from the override path or from deployment.ini in the program folder, keeps the result in
 * g_settings, and installs its ca_bundle as extra trusted authorities. SetDeploymentFileForTesting
 * swaps the file and clears the cached settings, so the next Deployment() reloads them. A missing
 * file gives empty settings.
 */
#include "common/Deployment.h"

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "platform/kernel/Module.h"
#include "platform/kernel/Text.h"
#include "platform/winhttp/TlsTrust.h"

namespace Kavrel {
namespace {

// Guards both g_settings and the override path, which are always changed together.
std::mutex g_lock;
std::optional<DeploymentSettings> g_settings;

// Built on first use: the program's agent reads the settings during static
// initialisation.
std::filesystem::path& FileOverride() {
  // The heap object is never deleted, so it stays usable even while static objects are being
  // destroyed.
  static auto* file = new std::filesystem::path();
  return *file;
}

// Example: `  "a b"\r` becomes `a b`. One pair of quotes is removed, and only when it encloses the
// whole value.
std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  std::string out(s.substr(b, e - b));
  if (out.size() >= 2 && out.front() == '"' && out.back() == '"') out = out.substr(1, out.size() - 2);
  return out;
}

// An empty value stays an empty path rather than becoming the base folder, so an unset key reads
// as unset. Example: "keys/k.der" with base /opt/x gives /opt/x/keys/k.der.
std::filesystem::path Resolve(const std::string& value, const std::filesystem::path& base) {
  if (value.empty()) return {};
  std::filesystem::path p(value);
  return p.is_absolute() ? p : base / p;
}

DeploymentSettings Load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened gives default settings, the same as a file with no keys.
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  return ParseDeployment(text.str(), file.parent_path());
}

}  // namespace

DeploymentSettings ParseDeployment(std::string_view iniText, const std::filesystem::path& baseFolder) {
  DeploymentSettings s;
  bool inSection = false;
  std::string_view rest = iniText;
  // The UTF-8 byte order mark is skipped so that a '[' on the first line is still seen as a
  // section header.
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string line = Trim(rest.substr(0, end));
    // A last line without a newline is still parsed, and the loop then ends on the empty rest.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[') {
      // Any later section header switches inSection off again. Without a closing bracket, the rest
      // of the line is taken as the name.
      inSection = Platform::EqualsNoCase(Trim(line.substr(1, line.find(']') - 1)), "deployment");
      continue;
    }
    const std::size_t eq = line.find('=');
    // The split is at the first '=', so a value may itself contain '='.
    if (!inSection || eq == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    // A repeated key overwrites the earlier one, and unknown keys are ignored.
    if (Platform::EqualsNoCase(key, "rsa_private_key")) s.rsaPrivateKey = Resolve(value, baseFolder);
    else if (Platform::EqualsNoCase(key, "token_key")) s.tokenKey = value;
    else if (Platform::EqualsNoCase(key, "server_base")) s.serverBase = value;
    else if (Platform::EqualsNoCase(key, "request_host")) s.requestHost = value;
    else if (Platform::EqualsNoCase(key, "ca_bundle")) s.caBundle = Resolve(value, baseFolder);
    else if (Platform::EqualsNoCase(key, "signing_public_key")) s.signingPublicKey = Resolve(value, baseFolder);
  }
  return s;
}

DeploymentSettings Deployment() {
  // The lock is held across the load, so concurrent first calls read the file only once.
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_settings) {
    const std::filesystem::path file =
        FileOverride().empty() ? Platform::HostProgramFolder() / "deployment.ini" : FileOverride();
    g_settings = Load(file);
    // A deployment without authorities of its own leaves the trust as it is.
    if (!g_settings->caBundle.empty()) Platform::SetExtraTrustedAuthorities(g_settings->caBundle);
  }
  // Returns a copy, so callers hold nothing that points into the cache.
  return *g_settings;
}

void SetDeploymentFileForTesting(const std::filesystem::path& iniFile) {
  {
    // The inner braces release the lock before Deployment() below takes it again; std::mutex is
    // not recursive.
    std::lock_guard<std::mutex> lock(g_lock);
    FileOverride() = iniFile;
    // Clearing the cache makes the next Deployment() read the new file.
    g_settings.reset();
  }
  // The new file's authorities (or none) apply at once.
  Platform::SetExtraTrustedAuthorities(Deployment().caBundle);
}

}  // namespace Kavrel
