// The stand-ins for the authority certificates the program carries: the same subjects,
// issuers, validity periods and kinds of key as the real ones, with keys of their own.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/CertificateMaker.h"

namespace Kavrel::Tools {

struct StandIn {
  std::string file;    // <file>.cer; the resource or data name
  std::string issuer;  // file of the issuing stand-in; empty: self-signed
  Test::CertificateTemplate model;
};

// Issuers before the certificates they sign.
const std::vector<StandIn>& StandIns();

}  // namespace Kavrel::Tools
