/*
 * Native code calls the page's script functions through these wrappers. Each wrapper fetches the
 * published dialog, returns early without one, packs its arguments into a VARIANT array in reverse
 * order and calls CallScript by name. RefreshKeyInfo builds on SetKeyInfoText. GetKeyInfoText is
 * the only wrapper that reads an answer back.
 */
#include "app/PageRecords.h"

#include <algorithm>
#include <vector>

#include "common/Variant.h"
#include "system/KeyCertificate.h"
#include "ui/IBSDialog.h"

namespace Kavrel {

void ReportRepairProgress(std::int32_t percent, std::int32_t index, bool ok) {
  UI::IBSDialog* page = UI::GetPublishedDialog();
  if (!page) return;
  // The bridge takes the arguments last-first.
  const VARIANT args[3] = {Variant::Bool(ok), Variant::Int(index), Variant::Int(percent)};
  page->CallScript(u"setProgress", args, 3, nullptr);
}

}  // namespace Kavrel

namespace Kavrel {

void SetKeyInfoText(std::uint32_t index, Platform::WStringView field, Platform::WStringView value) {
  UI::IBSDialog* page = UI::GetPublishedDialog();
  if (!page) return;
  // Reversed as in ReportRepairProgress: the value comes first and the index last.
  const VARIANT args[3] = {Variant::Bstr(Platform::WString(value)), Variant::Bstr(Platform::WString(field)),
                           Variant::UI4(index)};
  page->CallScript(u"setKeyInfo", args, 3, nullptr);
}

void SetKeyInfoFlag(std::uint32_t index, Platform::WStringView field, bool value) {
  UI::IBSDialog* page = UI::GetPublishedDialog();
  if (!page) return;
  const VARIANT args[3] = {Variant::Bool(value), Variant::Bstr(Platform::WString(field)), Variant::UI4(index)};
  page->CallScript(u"setKeyInfo", args, 3, nullptr);
}

int GetKeyInfoText(std::uint32_t index, Platform::WStringView field, Platform::WCHAR (&buffer)[kKeyInfoTextSize]) {
  UI::IBSDialog* page = UI::GetPublishedDialog();
  if (!page) return 1;
  const VARIANT args[2] = {Variant::Bstr(Platform::WString(field)), Variant::UI4(index)};
  VARIANT result;
  // Both a failed call and a non-string answer return 1 before the buffer is touched.
  if (Platform::FAILED(page->CallScript(u"getKeyInfo", args, 2, &result)) || result.vt != VT_BSTR) return 1;
  // A 300-character answer copies 255 characters, and the terminator lands at buffer[255].
  const size_t length = std::min(result.bstrVal.size(), kKeyInfoTextSize - 1);
  std::copy_n(result.bstrVal.begin(), length, buffer);
  buffer[length] = 0;
  return 0;
}

void RefreshKeyInfo(Platform::WStringView providerName, std::uint32_t index) {
  static constexpr Platform::WStringView kFields[] = {u"sn", u"issuer", u"subject", u"usertype", u"date"};
  const Platform::WString summary = System::ReadKeyCertificate(providerName);
  std::vector<Platform::WStringView> pieces;
  // Every ';' ends a piece, and the text after the last one is a piece too, so "a;b;" gives "a",
  // "b" and an empty piece.
  for (size_t start = 0;;) {
    const size_t semicolon = summary.find(u';', start);
    pieces.push_back(Platform::WStringView(summary).substr(start, semicolon == Platform::WString::npos
                                                                      ? Platform::WString::npos
                                                                      : semicolon - start));
    if (semicolon == Platform::WString::npos) break;
    start = semicolon + 1;
  }
  // Pieces after the fifth are ignored; with four or fewer, all five fields are blanked rather
  // than partly filled.
  const bool complete = pieces.size() >= std::size(kFields);
  for (size_t i = 0; i < std::size(kFields); ++i) SetKeyInfoText(index, kFields[i], complete ? pieces[i] : u"");
}

}  // namespace Kavrel
