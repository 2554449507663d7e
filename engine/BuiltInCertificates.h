// The program's built-in authority certificates: eight DER certificates carried as
// resources of type "CERT" (language 1033), checked and installed by the check list's
// "cfca" category (the executor's built-in certificate check).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "engine/PlannedChange.h"

namespace Kavrel::Assistant {

struct BuiltInCertificate {
  std::u16string_view commonName;    // the subject's CN looked for
  std::u16string_view store;         // "ROOT" or "CA" of the current user
  std::u16string_view resourceName;  // the "CERT" resource holding it
};

// In the order they are checked and installed.
std::span<const BuiltInCertificate> BuiltInCertificates();

// True when every one is in its store under its exact common name.
bool CheckBuiltInCertificates();

// Adds each one no certificate of its store names in its subject (a looser test than the
// check's); true when every addition made succeeded. A declined root confirmation or a
// missing or empty resource makes it false without stopping the others. The absence of
// each is journaled before it is added, so that undo removes only what was added.
bool InstallBuiltInCertificates();
// What InstallBuiltInCertificates would add: each certificate's key in the user's store.
// True (a resource that holds no certificate is one the installation fails to add).
bool PlanBuiltInCertificates(ChangePlan& plan);

// The two as one check for the executor: checkOnly chooses.
bool RunBuiltInCertificates(bool checkOnly);

// The bytes of the program's own "CERT" resource `name`; empty when missing.
std::string LoadCertificateResource(std::u16string_view name);

}  // namespace Kavrel::Assistant
