/*
 * Parses URLs and matches hosts against zone-map rule keys. ParseZoneUrl yields a lowercase scheme
 * and host, SplitRegistrableDomain divides a host into the labels left of its registrable domain
 * and that domain, and DomainKeyCovers, SubkeyMatches and RangeCovers test a domain key, a subkey
 * pattern and an IPv4 range against a host. A caller can match a domain key first and then test
 * its subkeys against the left part it yields. Case folding covers only ASCII letters, and keys
 * are folded while hosts are expected already lowercase.
 */
#include "platform/urlmon/ZoneMapRules.h"

#include <array>
#include <vector>

namespace Kavrel::Platform {
namespace {

WString Lower(WStringView text) {
  WString out(text);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

// The first character may also be '*' or '@'; later ones follow the usual scheme characters.
bool IsSchemeChar(char16_t c, bool first) {
  const bool alpha = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  if (first) return alpha || c == u'*' || c == u'@';
  return alpha || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

// Empty parts are kept: "a..b" gives {"a", "", "b"} and an empty text gives one empty part.
std::vector<WString> Split(WStringView text, char16_t separator) {
  std::vector<WString> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    parts.emplace_back(text.substr(start, at == WStringView::npos ? WStringView::npos : at - start));
    if (at == WStringView::npos) return parts;
    start = at + 1;
  }
}

// A decimal number of at most three digits, or nullopt.
std::optional<int> Octet(WStringView text) {
  // Leading zeros are accepted: "007" gives 7, while "256" and "1234" give nullopt.
  if (text.empty() || text.size() > 3) return std::nullopt;
  int value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c - u'0');
  }
  return value <= 255 ? std::optional<int>(value) : std::nullopt;
}

// A part is "*", an exact number such as "10", or an inclusive range such as "10-20"; a reversed
// range "20-10" covers nothing.
bool RangePartCovers(WStringView part, int value) {
  if (part == u"*") return true;
  const size_t dash = part.find(u'-');
  if (dash == WStringView::npos) {
    const auto exact = Octet(part);
    return exact && *exact == value;
  }
  const auto low = Octet(part.substr(0, dash));
  const auto high = Octet(part.substr(dash + 1));
  return low && high && *low <= value && value <= *high;
}

// Second-level labels under which country domains register names ("co.uk").
bool IsCountrySecondLevel(WStringView label) {
  for (WStringView known : {u"co", u"com", u"net", u"org", u"gov", u"edu", u"ac", u"or", u"ne", u"go"})
    if (label == known) return true;
  return false;
}

}  // namespace

std::optional<ZoneUrl> ParseZoneUrl(WStringView url) {
  size_t colon = 0;
  while (colon < url.size() && IsSchemeChar(url[colon], colon == 0)) ++colon;
  if (colon == 0 || colon >= url.size() || url[colon] != u':') return std::nullopt;
  // "*" only stands alone.
  if (url.substr(0, colon).find(u'*') != WStringView::npos && colon != 1) return std::nullopt;
  ZoneUrl parsed;
  parsed.scheme = Lower(url.substr(0, colon));
  WStringView rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != u"//") return parsed;
  parsed.hierarchical = true;
  rest.remove_prefix(2);
  const size_t end = rest.find_first_of(u"/\\?#");
  WStringView authority = rest.substr(0, end);
  // Userinfo is cut at its last '@', so an '@' inside the password does not leak into the host.
  if (const size_t at = authority.rfind(u'@'); at != WStringView::npos) authority.remove_prefix(at + 1);
  // An IPv6 literal keeps its brackets and drops the port: "[::1]:80" gives "[::1]".
  if (!authority.empty() && authority.front() == u'[') {
    const size_t close = authority.find(u']');
    authority = authority.substr(0, close == WStringView::npos ? authority.size() : close + 1);
  } else if (const size_t port = authority.find(u':'); port != WStringView::npos) {
    authority = authority.substr(0, port);
  }
  parsed.host = Lower(authority);
  return parsed;
}

DomainSplit SplitRegistrableDomain(WStringView host) {
  const std::vector<WString> labels = Split(host, u'.');
  size_t keep = 2;
  if (labels.size() >= 3 && labels.back().size() == 2 && IsCountrySecondLevel(labels[labels.size() - 2]))
    keep = 3;
  // A host with no more labels than are kept, or an IPv4 literal, comes back whole and unsplit
  // with the other member empty.
  if (labels.size() <= keep || IsIPv4Literal(host)) return {WString(host), WString()};
  DomainSplit split;
  for (size_t i = 0; i < labels.size(); ++i) {
    WString& into = i < labels.size() - keep ? split.left : split.domain;
    if (!into.empty()) into += u'.';
    into += labels[i];
  }
  return split;
}

bool IsIPv4Literal(WStringView host) {
  const std::vector<WString> parts = Split(host, u'.');
  if (parts.size() != 4) return false;
  for (const WString& part : parts)
    if (!Octet(part)) return false;
  return true;
}

bool DomainKeyCovers(WStringView domainKey, WStringView host, WString* leftOut) {
  const WString key = Lower(domainKey);
  if (key.empty()) return false;
  if (host == key) {
    leftOut->clear();
    return true;
  }
  // A key without a dot ("org") is no registrable domain: hosts below it need a subkey
  // of their own and are not covered implicitly; the caller looks at the subkeys.
  if (host.size() <= key.size() + 1) return false;
  // The dot check stops "badexample.com" from matching the key "example.com".
  if (host.substr(host.size() - key.size()) != key || host[host.size() - key.size() - 1] != u'.')
    return false;
  *leftOut = WString(host.substr(0, host.size() - key.size() - 1));
  return true;
}

// An empty left part, the host equal to the domain key itself, matches no subkey, not even "*".
bool SubkeyMatches(WStringView subkey, WStringView left) {
  const WString key = Lower(subkey);
  if (left.empty()) return false;
  if (key == u"*") return true;
  // "*.update" matches "a.update" but neither "update" nor "a.b.update": exactly one label may
  // stand before the tail.
  if (key.size() > 2 && key[0] == u'*' && key[1] == u'.') {
    const WStringView tail = WStringView(key).substr(1);  // ".update"
    if (left.size() <= tail.size() || left.substr(left.size() - tail.size()) != tail) return false;
    return left.substr(0, left.size() - tail.size()).find(u'.') == WStringView::npos;
  }
  return key == left;
}

bool RangeCovers(WStringView range, WStringView host) {
  if (!IsIPv4Literal(host)) return false;
  const std::vector<WString> want = Split(range, u'.');
  const std::vector<WString> have = Split(host, u'.');
  if (want.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i)
    if (!RangePartCovers(want[i], *Octet(have[i]))) return false;
  return true;
}

}  // namespace Kavrel::Platform
