/*
 * Checks, plans and adds the CFCA certificates, each looked up by its organization in its store.
 * All three methods walk the list in the same order and skip certificates already found. The
 * repair adds each missing one from the bytes CertificateData gives for its file and stops at the
 * first failure. The plan lists the addition each missing certificate would make.
 */
#include "engine/CheckFixCFCA.h"

#include "engine/Certificates.h"
#include "engine/CfcaCertificates.h"
#include "engine/ChangePlaces.h"
#include "platform/crypt32/CertStore.h"
#include "platform/kernel/Text.h"
#include "platform/registry/Registry.h"

namespace Kavrel::Assistant {

using Platform::E_ABORT;
using Platform::S_OK;

CheckResult CheckFixCFCA::BeginCheck() {
  for (const CfcaCertificate& certificate : CfcaCertificates())
    if (FindCertificate(certificate.organization, certificate.store, kMatchOrganization) != S_OK)
      return kCheckFailed;
  return kCheckInOrder;
}

CheckResult CheckFixCFCA::PlanFix(const ConfigEntry* /*first*/, std::size_t /*count*/, ChangePlan& plan) {
  bool planned = false;
  for (const CfcaCertificate& certificate : CfcaCertificates()) {
    if (FindCertificate(certificate.organization, certificate.store, kMatchOrganization) == S_OK) continue;
    const std::string_view der = CertificateData(certificate.file);
    std::optional<PlannedChange> change = CertificateAddition(certificate.store, der, certificate.organization);
    // The repair stops at a certificate it cannot add.
    if (!change) return planned ? kCheckInOrder : kCheckFailed;
    plan.push_back(std::move(*change));
    planned = true;
  }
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
