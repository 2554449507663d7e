// The commands of kavrel-certs on one system store of the emulated computer.
#pragma once

#include <ostream>
#include <string>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::CertsTool {

struct StoreChoice {
  Platform::WString name = u"ROOT";
  bool machine = false;  // the machine's store, else the current user's
};

// Prints every certificate of the store (the user's logical store shows the machine's
// certificates too): index, serial number, issuer, validity, subject, thumbprint.
int ListStore(const StoreChoice& store, std::ostream& out, std::ostream& err);
// Adds the DER or PEM certificate in `file` (replacing an equal one).
int AddFile(const StoreChoice& store, const std::string& file, std::ostream& out, std::ostream& err);
// Deletes the certificate with that SHA-1 thumbprint (hex, spaces allowed) from the
// store's own registry key.
int DeleteThumbprint(const StoreChoice& store, const std::string& thumbprint, std::ostream& out,
                     std::ostream& err);

}  // namespace Kavrel::CertsTool
