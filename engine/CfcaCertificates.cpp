/*
 * Holds the fixed CFCA certificate table in a function-local static array, so the returned span
 * stays valid for the whole process and keeps the table's order.
 */
#include "engine/CfcaCertificates.h"

namespace Kavrel::Assistant {

std::span<const CfcaCertificate> CfcaCertificates() {
  static constexpr CfcaCertificate kCertificates[] = {
      {u"CFCA Root CA", u"ROOT", "CFCA_ROOT_CA"},
      {u"CFCA Policy CA", u"CA", "CFCA_POLICY_CA"},
      {u"CFCA Operation CA", u"CA", "CFCA_OPERATION_CA"},
      {u"CFCA Operation CA1", u"CA", "CFCA_OPERATION_CA1"},
      {u"CFCA Operation CA2", u"CA", "CFCA_OPERATION_CA2"},
  };
  return kCertificates;
}

}  // namespace Kavrel::Assistant
