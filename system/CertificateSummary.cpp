/*
 * Builds a one-line certificate summary from DER bytes. SummarizeCertificate parses the
 * certificate with OpenSSL and reads both validity times, then joins five fields: the serial in
 * hex, the issuer and subject rebuilt in CryptoAPI's reversed X.500 form, the user type taken from
 * that subject, and a local date range. Each helper turns one OpenSSL object into text. A parse or
 * time failure gives an empty summary, never a partial one.
 */
#include "system/CertificateSummary.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/kernel/Text.h"

namespace Kavrel::System {
namespace {

using Platform::WString;
using Platform::WStringView;

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

// The serial number's content octets as the certificate encodes them (a leading 00 of
// a positive number with the high bit set included, as CryptoAPI keeps it).
std::string SerialHex(const ASN1_INTEGER* serial) {
  unsigned char* der = nullptr;
  // Re-encoding the integer as full DER (tag, length, content) yields the content octets exactly
  // as stored, including any leading 00.
  const int length = i2d_ASN1_INTEGER(serial, &der);
  if (length <= 0) return {};
  std::unique_ptr<unsigned char, void (*)(void*)> owned(der, [](void* p) { OPENSSL_free(p); });
  // Skip the tag and the length octets.
  int at = 2;
  // A short-form length is one octet; the long form sets the high bit, and its low seven bits
  // count the length octets that follow. Example: serial 0x80 encodes as 02 02 00 80, so at stays
  // 2 and the result is "0080".
  if (der[1] & 0x80) at += der[1] & 0x7F;
  std::string hex;
  char digits[3];
  for (int i = at; i < length; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", der[i]);
    hex += digits;
  }
  return hex;
}

// CryptoAPI's X.500 key of an attribute.
std::string AttributeKey(const ASN1_OBJECT* object) {
  static const struct {
    int nid;
    const char* key;
  } kKeys[] = {
      {NID_commonName, "CN"},          {NID_localityName, "L"},        {NID_organizationName, "O"},
      {NID_organizationalUnitName, "OU"}, {NID_pkcs9_emailAddress, "E"}, {NID_countryName, "C"},
      {NID_stateOrProvinceName, "S"},  {NID_streetAddress, "STREET"},  {NID_title, "T"},
      {NID_givenName, "G"},            {NID_initials, "I"},            {NID_surname, "SN"},
      {NID_domainComponent, "DC"},     {NID_serialNumber, "SERIALNUMBER"}, {NID_postalCode, "PostalCode"},
      {NID_description, "Description"}, {NID_dnQualifier, "dnQualifier"},
  };
  const int nid = OBJ_obj2nid(object);
  for (const auto& entry : kKeys) {
    if (entry.nid == nid) return entry.key;
  }
  // Attributes missing from the table fall back to their dotted OID; passing 1 to OBJ_obj2txt
  // forces the numeric form rather than a short name.
  char dotted[128];
  OBJ_obj2txt(dotted, sizeof dotted, object, 1);
  return std::string("OID.") + dotted;
}

// A value in quotes when it holds a character that would end it or starts or ends
// with a blank; quotes inside are doubled.
WString QuotedValue(const WString& value) {
  // A leading or trailing blank forces quotes so it survives; an empty value stays unquoted.
  // Example: Acme, Inc becomes "Acme, Inc" in quotes, and a"b becomes "a""b".
  bool quote = !value.empty() && (value.front() == u' ' || value.back() == u' ');
  for (char16_t c : value) {
    if (c == u',' || c == u'+' || c == u'=' || c == u'"' || c == u'\n' || c == u'<' || c == u'>' || c == u'#' ||
        c == u';') {
      quote = true;
    }
  }
  if (!quote) return value;
  WString quoted = u"\"";
  for (char16_t c : value) {
    if (c == u'"') quoted += u'"';
    quoted += c;
  }
  return quoted + u"\"";
}

// CertNameToStrW(X509_ASN_ENCODING, CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG).
WString X500NameReversed(const X509_NAME* name) {
  WString text;
  const int count = X509_NAME_entry_count(name);
  int previousSet = -1;
  // Entries are held in encoded order, usually country first, so walking from the last one puts
  // the most specific first: C=CN, O=X, CN=Y becomes "CN=Y, O=X, C=CN".
  for (int i = count - 1; i >= 0; --i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const int set = X509_NAME_ENTRY_set(entry);
    // Entries sharing a set index form one multi-valued RDN and are joined with " + "; a new set
    // starts with ", ".
    if (!text.empty()) text += set == previousSet ? u" + " : u", ";
    previousSet = set;
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    WString value;
    // When conversion fails, the value stays empty but the attribute is still written as "KEY=".
    if (length >= 0) {
      value = Platform::Utf8ToUtf16(std::string_view(reinterpret_cast<char*>(utf8), static_cast<size_t>(length)));
      OPENSSL_free(utf8);
    }
    text += Platform::Utf8ToUtf16(AttributeKey(X509_NAME_ENTRY_get_object(entry))) + u"=" + QuotedValue(value);
  }
  return text;
}

bool TimeOf(const ASN1_TIME* time, std::time_t* seconds) {
  std::tm utc{};
  // ASN1_TIME_to_tm yields UTC fields, which is why timegm, and not mktime, turns them into
  // seconds.
  if (!time || ASN1_TIME_to_tm(time, &utc) != 1) return false;
  *seconds = timegm(&utc);
  return true;
}

std::string LocalDate(std::time_t seconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%d年%02d月%02d日", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return text;
}

}  // namespace

std::int64_t SecondsLeft(std::time_t notAfter, std::time_t now) {
  std::tm local{};
  // The end is split into local fields and mktime reads them back as standard time. In a zone one
  // hour further ahead in summer, a summer end moves 3,600 s later than notAfter itself.
  localtime_r(&notAfter, &local);
  local.tm_isdst = 0;
  return static_cast<std::int64_t>(std::mktime(&local)) - static_cast<std::int64_t>(now);
}

WString UserTypeOf(WStringView subject) {
  // Example: "CN=12345678, O=X" gives rest "12345678, O=X". That text has one blank, so one
  // character is cut, leaving "2345678, O=X"; index 6 is '8', above '7', so the type is "2".
  const size_t cn = subject.find(u"CN");
  if (cn == WStringView::npos) return u"1";
  const size_t equals = subject.find(u'=', cn);
  if (equals == WStringView::npos) return u"1";
  WStringView rest = subject.substr(equals + 1);
  size_t blanks = 0;
  for (char16_t c : rest) blanks += c == u' ' || c == u'\t';
  rest.remove_prefix(std::min(blanks, rest.size()));
  if (rest.size() < 7) return u"1";
  return rest[6] > u'7' ? u"2" : u"1";
}

WString SummarizeCertificate(std::span<const std::uint8_t> der, std::time_t now) {
  const unsigned char* cursor = der.data();
  std::unique_ptr<X509, X509Free> certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  if (!certificate) return {};
  std::time_t notBefore = 0;
  std::time_t notAfter = 0;
  if (!TimeOf(X509_get0_notBefore(certificate.get()), &notBefore) ||
      !TimeOf(X509_get0_notAfter(certificate.get()), &notAfter)) {
    return {};
  }
  const WString subject = X500NameReversed(X509_get_subject_name(certificate.get()));
  std::string end = LocalDate(notAfter);
  const std::int64_t left = SecondsLeft(notAfter, now);
  // Example: 60 days left is 5,184,000 s, within kExpiryWarningSeconds, so the warning mark is
  // added; zero or fewer seconds get the expired mark instead.
  if (left <= 0) end += ",已过期!";
  else if (left <= kExpiryWarningSeconds) end += ",即将过期...";
  WString summary = Platform::Utf8ToUtf16(SerialHex(X509_get0_serialNumber(certificate.get())));
  summary += u";" + X500NameReversed(X509_get_issuer_name(certificate.get()));
  summary += u";" + subject;
  summary += u";" + UserTypeOf(subject);
  summary += u";" + Platform::Utf8ToUtf16(LocalDate(notBefore) + "到" + end);
  return summary;
}

}  // namespace Kavrel::System
