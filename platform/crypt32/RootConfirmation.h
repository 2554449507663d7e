// The question Windows asks before a certificate joins the current user's trusted
// roots: who the certificate claims to be, who issued it, its validity and thumbprint.
// Shown through the modal service (platform/user/Modal.h): a desktop dialog, or headless
// one "modal:" line answered by TARNVIK_ANSWER (default: no).
#pragma once

#include "platform/crypt32/CertStore.h"
#include "platform/user/Modal.h"

namespace Kavrel::Platform {

// The question for this certificate: yes/no, "no" the default.
ModalRequest RootConfirmationRequest(PCCERT_CONTEXT certificate);

// True when the user answered yes.
bool ConfirmRootCertificate(PCCERT_CONTEXT certificate);

// "YYYY-MM-DD HH:MM" (UTC) of a FILETIME.
WString FileTimeText(QWORD fileTime);

}  // namespace Kavrel::Platform
