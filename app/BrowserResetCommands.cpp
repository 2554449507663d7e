// reset_chrome and reset_firefox: the browser's reset hook, then its trusted start page
// from the check list's "trusturl".
#include "app/Commands.h"
#include "engine/ConfigDocument.h"
#include "platform/kernel/Text.h"
#include "system/BrowserReset.h"

namespace Kavrel {
namespace {

Platform::WString TrustUrl() {
  const auto document = Assistant::TheConfigDocument();
  return document ? Platform::Utf8ToUtf16(document->GetDataValue("trusturl")) : Platform::WString();
}

}  // namespace

VARIANT ResetChromeCommand() {
  ResetChrome(TrustUrl());
  return {};
}

VARIANT ResetFirefoxCommand() {
  ResetFirefox(TrustUrl());
  return {};
}

}  // namespace Kavrel
