// The certificate on a USB key, read through the key's cryptographic provider.
#pragma once

#include "platform/kernel/WinTypes.h"

namespace Kavrel::System {

// The summary (system/CertificateSummary.h) of the last certificate that decodes, going
// through the provider's containers in order and through each container's signature
// key and then its key-exchange key: a container's exchange certificate wins over its
// signature certificate, a later container over an earlier one. Empty when the provider
// is not installed, cannot be used or holds no certificate.
Platform::WString ReadKeyCertificate(Platform::WStringView providerName);

}  // namespace Kavrel::System
