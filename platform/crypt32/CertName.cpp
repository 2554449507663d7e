/*
 * Turns the DER of an X.509 Name into CryptoAPI-style text using OpenSSL. ParseName decodes the
 * bytes and refuses any that trail the name. AttributeText renders one attribute as OID, X.500 key
 * or bare value, quoting the value where needed. NameToText groups attributes into relative names
 * by their set index before joining them. NameAttribute returns the first value with a given
 * dotted OID. String values become UTF-16 text; any other value becomes the hex of its bytes.
 */
#include "platform/crypt32/CertName.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/crypt32/CertStore.h"
#include "platform/kernel/Text.h"

namespace Kavrel::Platform {
namespace {

struct NameFree {
  void operator()(X509_NAME* name) const { X509_NAME_free(name); }
};
using NamePtr = std::unique_ptr<X509_NAME, NameFree>;

NamePtr ParseName(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  NamePtr name(d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size())));
  // Bytes left after a decoded name make the whole input count as no name, so callers get nullopt
  // rather than a partial parse.
  if (name && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) name.reset();
  return name;
}

std::string OidText(const ASN1_OBJECT* object) {
  std::array<char, 128> buffer{};
  OBJ_obj2txt(buffer.data(), static_cast<int>(buffer.size()), object, 1);
  return buffer.data();
}

// The X.500 keys CryptoAPI prints; other attributes print as OID.<dotted>.
std::string X500Key(const std::string& oid) {
  static constexpr std::pair<const char*, const char*> kKeys[] = {{"2.5.4.3", "CN"},
                                                                  {"2.5.4.4", "SN"},
                                                                  {"2.5.4.5", "SERIALNUMBER"},
                                                                  {"2.5.4.6", "C"},
                                                                  {"2.5.4.7", "L"},
                                                                  {"2.5.4.8", "S"},
                                                                  {"2.5.4.9", "STREET"},
                                                                  {"2.5.4.10", "O"},
                                                                  {"2.5.4.11", "OU"},
                                                                  {"2.5.4.12", "T"},
                                                                  {"2.5.4.42", "G"},
                                                                  {"2.5.4.43", "I"},
                                                                  {"1.2.840.113549.1.9.1", "E"},
                                                                  {"0.9.2342.19200300.100.1.25", "DC"}};
  for (const auto& [dotted, key] : kKeys)
    if (oid == dotted) return key;
  // An unlisted attribute such as 1.2.3 prints as OID.1.2.3.
  return "OID." + oid;
}

// A string value as text; any other value as the hexadecimal of its bytes.
WString ValueText(const ASN1_STRING* value) {
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  // A negative length means the value could not be converted to UTF-8, and the hex fallback below
  // is used.
  if (length >= 0) {
    WString text =
        Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length)));
    // The UTF-8 buffer is allocated by OpenSSL and is released once copied into the UTF-16 text.
    OPENSSL_free(utf8);
    return text;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  WString hex;
  const unsigned char* data = ASN1_STRING_get0_data(value);
  for (int i = 0; i < ASN1_STRING_length(value); ++i) {
    // High nibble first, so byte 0x3A prints as "3A".
    hex.push_back(static_cast<WCHAR>(kHex[data[i] >> 4]));
    hex.push_back(static_cast<WCHAR>(kHex[data[i] & 0xF]));
  }
  return hex;
}

bool NeedsQuotes(WStringView value) {
  // An empty value also needs quotes, so it prints as "" rather than vanishing between separators.
  if (value.empty() || value.front() == u' ' || value.back() == u' ' || value.front() == u'\t' ||
      value.back() == u'\t')
    return true;
  return value.find_first_of(u",+=\"\n<>#;") != WStringView::npos;
}

WString Quoted(WStringView value) {
  if (!NeedsQuotes(value)) return WString(value);
  WString out = u"\"";
  for (WCHAR c : value) {
    // An inner quote is doubled, so a"b becomes "a""b".
    if (c == u'"') out.push_back(u'"');
    out.push_back(c);
  }
  out.push_back(u'"');
  return out;
}

WString AttributeText(const X509_NAME_ENTRY* entry, DWORD type) {
  const std::string oid = OidText(X509_NAME_ENTRY_get_object(entry));
  const WString value = Quoted(ValueText(X509_NAME_ENTRY_get_data(entry)));
  // Only the OID and X.500 types prefix a key. Any other type, CERT_SIMPLE_NAME_STR included,
  // yields the value alone.
  if (type == CERT_OID_NAME_STR) return Utf8ToUtf16(oid) + u"=" + value;
  if (type == CERT_X500_NAME_STR) return Utf8ToUtf16(X500Key(oid)) + u"=" + value;
  return value;
}

}  // namespace

std::optional<WString> NameToText(std::string_view nameDer, DWORD strType) {
  const NamePtr name = ParseName(nameDer);
  if (!name) return std::nullopt;
  // The low 16 bits select the text type. The separator and reverse flags sit in the high bits and
  // are tested separately.
  const DWORD type = strType & 0xFFFF;
  const WStringView separator = (strType & CERT_NAME_STR_SEMICOLON_FLAG) ? u"; " : u", ";
  // Relative names in encoded order; attributes sharing a set index form one.
  std::vector<WString> rdns;
  int lastSet = -1;
  for (int i = 0; i < X509_NAME_entry_count(name.get()); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name.get(), i);
    const int set = X509_NAME_ENTRY_set(entry);
    // Consecutive entries with the same set index form one multi-valued relative name, such as
    // CN=a + O=b. Because lastSet starts at -1, the first entry always opens a new name.
    if (set == lastSet && !rdns.empty())
      rdns.back() += u" + " + AttributeText(entry, type);
    else
      rdns.push_back(AttributeText(entry, type));
    lastSet = set;
  }
  WString text;
  for (std::size_t i = 0; i < rdns.size(); ++i) {
    // With the reverse flag, names encoded C, O, CN print CN first. Only the order of relative
    // names changes; attributes within one keep their order.
    const WString& rdn = (strType & CERT_NAME_STR_REVERSE_FLAG) ? rdns[rdns.size() - 1 - i] : rdns[i];
    if (i) text += separator;
    text += rdn;
  }
  return text;
}

std::optional<WString> NameAttribute(std::string_view nameDer, const char* oid) {
  const NamePtr name = ParseName(nameDer);
  // A null OID gives nullopt instead of being compared.
  if (!name || !oid) return std::nullopt;
  for (int i = 0; i < X509_NAME_entry_count(name.get()); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name.get(), i);
    if (OidText(X509_NAME_ENTRY_get_object(entry)) == oid) return ValueText(X509_NAME_ENTRY_get_data(entry));
  }
  return std::nullopt;
}

}  // namespace Kavrel::Platform
