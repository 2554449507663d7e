/*
 * Holds the table of built-in certificates and runs it in three ways. The check matches each
 * certificate by exact common name. The installation journals each addition before making it. The
 * plan only lists what would be added. Certificate bytes come from the program's own "CERT"
 * resources. Every pass walks the whole table, so one failure never stops the others.
 */
#include "engine/BuiltInCertificates.h"

#include <optional>

#include "engine/Certificates.h"
#include "engine/ChangePlaces.h"
#include "engine/RepairJournal.h"
#include "platform/crypt32/CertStore.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Trace.h"
#include "platform/registry/Registry.h"
#include "platform/resources/Resources.h"

namespace Kavrel::Assistant {

using namespace Kavrel::Platform;

std::span<const BuiltInCertificate> BuiltInCertificates() {
  // A function-local static array, so the returned span points at storage that lives for the whole
  // process.
  static constexpr BuiltInCertificate kCertificates[] = {
      {u"NXYSM2CACHILDTEST", u"CA", u"NXYSM2CACHILDTEST"},
      {u"NCC OPERATION CA", u"CA", u"OPERATIONCA"},
      {u"RCBFCC SM2 CACHILD", u"CA", u"RCBFCCSM2CACHILD"},
      {u"NCC ROOT CA", u"ROOT", u"ROOT_CA"},
      {u"ROOTCA", u"ROOT", u"ROOTCA"},
      {u"RootCA_RSA_170805", u"ROOT", u"ROOTCA_RSA_170805"},
      {u"SubCA_RSA_170804", u"CA", u"SUBCA_RSA_170804"},
      {u"testROOTCA", u"ROOT", u"TESTROOTCA"},
  };
  return kCertificates;
}

std::string LoadCertificateResource(std::u16string_view name) {
  const WString resourceName(name);
  // The lookup uses the program's own module (null), the given name and the type "CERT". Any step
  // that fails gives an empty string.
  HRSRC resource = FindResourceW(nullptr, resourceName.c_str(), u"CERT");
  HGLOBAL data = resource ? LoadResource(nullptr, resource) : nullptr;
  const void* bytes = data ? LockResource(data) : nullptr;
  if (!bytes) return {};
  // The resource bytes are copied out, with the length taken from SizeofResource.
  return std::string(static_cast<const char*>(bytes), SizeofResource(nullptr, resource));
}

bool CheckBuiltInCertificates() {
  bool ok = true;
  for (const BuiltInCertificate& certificate : BuiltInCertificates())
    ok = FindCertificate(certificate.commonName, certificate.store, kMatchCommonName) == S_OK && ok;
  return ok;
}

bool InstallBuiltInCertificates() {
  bool ok = true;
  for (const BuiltInCertificate& certificate : BuiltInCertificates()) {
    // Presence is tested by subject text, which is looser than the check's exact common name. A
    // store certificate whose subject merely contains the name counts as present and is not added.
    if (FindCertificate(certificate.commonName, certificate.store, kMatchSubjectText) == S_OK) continue;
    const std::string der = LoadCertificateResource(certificate.resourceName);
    // A missing resource is only traced here. The empty bytes still go on to the addition, and its
    // failure makes the result false.
    if (der.empty())
      KAVREL_TRACE(engine, "certificate resource %s is missing or empty",
                   Utf16ToUtf8(certificate.resourceName).c_str());
    // Bytes that are no certificate are refused by the store before it writes anything.
    if (const std::optional<PlannedChange> change = CertificateAddition(certificate.store, der, certificate.commonName);
        change && !JournalChanges({*change})) {
      ok = false;
      continue;
    }
    ok = AddCertificate(der, certificate.store) == S_OK && ok;
  }
  return ok;
}

bool PlanBuiltInCertificates(ChangePlan& plan) {
  for (const BuiltInCertificate& certificate : BuiltInCertificates()) {
    if (FindCertificate(certificate.commonName, certificate.store, kMatchSubjectText) == S_OK) continue;
    // Bytes that yield no planned change are left out of the plan, and the result stays true.
    if (std::optional<PlannedChange> change =
            CertificateAddition(certificate.store, LoadCertificateResource(certificate.resourceName),
                                certificate.commonName))
      plan.push_back(std::move(*change));
  }
  return true;
}

bool RunBuiltInCertificates(bool checkOnly) {
  return checkOnly ? CheckBuiltInCertificates() : InstallBuiltInCertificates();
}

}  // namespace Kavrel::Assistant
