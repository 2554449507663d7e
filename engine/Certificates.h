// The two operations on the current user's system certificate stores ("ROOT" for the
// trusted roots, "CA" for intermediate authorities) that the certificate checks use.
#pragma once

#include <string_view>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Assistant {

// How FindCertificate compares a found certificate with the name.
enum CertificateMatch : int {
  kMatchSubjectText = 0,   // the subject's text contains the name (any value other than 1 and 2)
  kMatchCommonName = 1,    // the common name (2.5.4.3) is exactly the name
  kMatchOrganization = 2,  // the organization (2.5.4.10) is exactly the name
};

// S_OK when a certificate of the store has a subject containing `name` (without regard
// to case) and passes `match`; E_FAIL otherwise, also when the store cannot be opened.
Platform::HRESULT FindCertificate(Platform::WStringView name, Platform::WStringView store, int match);

// Adds (replacing an equal one) the DER certificate to the store: S_OK; E_ABORT when the
// user declined the confirmation for a root certificate; E_FAIL for anything else.
Platform::HRESULT AddCertificate(std::string_view der, Platform::WStringView store);

}  // namespace Kavrel::Assistant
