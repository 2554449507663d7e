#include "engine/CheckFixCFCA.h"

#include "engine/Certificates.h"
#include "engine/CfcaCertificates.h"

namespace Kavrel::Assistant {

using Platform::E_ABORT;
using Platform::S_OK;

CheckResult CheckFixCFCA::BeginCheck() {
  for (const CfcaCertificate& certificate : CfcaCertificates())
    if (FindCertificate(certificate.organization, certificate.store, kMatchOrganization) != S_OK)
      return kCheckFailed;
  return kCheckInOrder;
}

CheckResult CheckFixCFCA::BeginFix() {
  for (const CfcaCertificate& certificate : CfcaCertificates()) {
    if (FindCertificate(certificate.organization, certificate.store, kMatchOrganization) == S_OK) continue;
    const Platform::HRESULT added = AddCertificate(CertificateData(certificate.file), certificate.store);
    if (added == S_OK) continue;
    // Only a root certificate asks the user; its refusal is reported as such.
    return certificate.store == u"ROOT" && added == E_ABORT ? kCheckRootDeclined : kCheckFailed;
  }
  return kCheckInOrder;
}

}  // namespace Kavrel::Assistant
