// The deployment's settings: deployment.ini beside the program, section
// [deployment], supplied per bank with the installation. Paths in it are relative
// to the folder of the file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace Kavrel {

struct DeploymentSettings {
  std::filesystem::path rsaPrivateKey;  // the check list's RSA private key (PKCS #1 DER)
  std::string tokenKey;                 // the page's token key for signed server requests
  std::string serverBase;               // the assistant server's base URL
  std::filesystem::path caBundle;       // extra TLS authorities (PEM), besides the system's
  // When set: the public key (PEM) whose signature every check list must carry.
  std::filesystem::path signingPublicKey;
  // When set: the Host line of the page's http_request (else the URL's own host).
  std::string requestHost;
};

// Parses the text of deployment.ini. Keys outside [deployment] are ignored; key
// names compare without regard to case; relative paths are taken against baseFolder.
DeploymentSettings ParseDeployment(std::string_view iniText, const std::filesystem::path& baseFolder);

// The settings, read on first use from deployment.ini in the program's folder
// (empty settings when there is no such file). Reading them also makes every TLS
// connection trust the ca_bundle's authorities.
DeploymentSettings Deployment();

// Tests read another file instead (an empty path: back to the program's own).
void SetDeploymentFileForTesting(const std::filesystem::path& iniFile);

}  // namespace Kavrel
