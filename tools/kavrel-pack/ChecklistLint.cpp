/*
 * Checks a check-list document for entries the program would skip or refuse, and gives each one a
 * line and column. LintChecklist parses the text with libxml2 without network access and returns a
 * single problem if parsing fails; otherwise it hands the tree to Linter. Linter first numbers
 * every element in pre-order, so that TagPositions can map a node back to its start tag in the raw
 * text. Run then walks the root's config, item and appinfo children, and each path ends in
 * LintEntry. LintEntry applies the per-kind required fields and the digest, version, host, address
 * and package-source checks. Problems are kept in the order the walk meets them.
 */
#include "ChecklistLint.h"

#include <arpa/inet.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cctype>
#include <climits>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "TagPositions.h"
#include "engine/HostsText.h"
#include "engine/NameResolution.h"

namespace Kavrel::PackTool {
namespace {

// Deleter that lets unique_ptr free the parsed tree with xmlFreeDoc on every return path.
struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

using Attributes = std::map<std::string, std::string>;

// What each kind needs written: "text" is the element's character data.
const std::map<std::string, std::vector<std::string>, std::less<>> kRequired = {
    {"registry", {"text"}},   {"clsid", {"text"}},        {"file", {"text"}},       {"host", {"text"}},
    {"dns", {"text", "ip"}},  {"trust", {"text"}},        {"cfca", {}},             {"url", {"text"}},
    {"iehomepage", {}},       {"compatibility", {"text"}}, {"service", {"text"}},   {"install", {"text"}},
    {"uninstall", {"text", "type"}},
};

// Expected hex length of each digest attribute: two hex digits per byte of a 16-byte md5, 20-byte
// sha1 or 32-byte sm3.
const std::map<std::string, std::size_t, std::less<>> kDigestLengths = {{"md5", 32}, {"sha1", 40}, {"sm3", 64}};

// The cast to unsigned char keeps tolower defined for bytes above 127, such as those in UTF-8
// text.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Name(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

// In libxml2, text and comment nodes carry names too, so the type test keeps them from matching an
// element name.
bool IsElement(const xmlNode* node, std::string_view name) {
  return node->type == XML_ELEMENT_NODE && Name(node) == name;
}

// State for one pass over one parsed document. Run moves problems_ out, so each Linter serves a
// single Run.
class Linter {
 public:
  Linter(std::string_view document, const xmlDoc* doc) : positions_(document) {
    // Numbering must happen before any Report, since Report looks each node up in order_.
    Number(xmlDocGetRootElement(doc));
  }

  std::vector<LintProblem> Run(const xmlNode* root) {
    if (!IsElement(root, "checkitems")) {
      Report(root, "", "the root element is \"" + Name(root) + "\", not \"checkitems\": the program loads nothing");
      return std::move(problems_);
    }
    // An absent base reads as empty, because operator[] on the temporary map yields "". It later
    // prefixes relative package addresses.
    base_ = Read(root)["base"];
    // Only direct children of the root are looked at; any other element name is passed over
    // silently.
    for (const xmlNode* child = root->children; child; child = child->next) {
      if (IsElement(child, "config")) LintCategory(child);
      if (IsElement(child, "item")) LintItem(child, "item");
      if (IsElement(child, "appinfo")) LintItem(child, "appinfo");
    }
    return std::move(problems_);
  }

 private:
  // Pre-order numbering matches the order of start tags in the text.
  void Number(const xmlNode* node) {
    for (; node; node = node->next) {
      if (node->type != XML_ELEMENT_NODE) continue;
      // Since C++17 the right side is evaluated before operator[] inserts, so numbers start at 0.
      // For example, the root gets 0, its first child 1, that child's child 2, and the next
      // sibling 3.
      order_[node] = order_.size();
      Number(node->children);
    }
  }

  void Report(const xmlNode* node, std::string_view attribute, std::string text,
              LintSeverity severity = LintSeverity::kError) {
    // A node missing from the numbering is placed at the first start tag.
    const std::size_t n = order_.count(node) ? order_.at(node) : 0;
    // With no attribute named, the problem points at the element's start tag; otherwise it points
    // at that attribute inside the tag.
    const TextPosition at = attribute.empty() ? positions_.Element(n) : positions_.Attribute(n, attribute);
    problems_.push_back({at.line, at.column, severity, std::move(text)});
  }

  // Names are lowercased, so "Name" and "NAME" share one key and the later one wins. Empty values
  // are dropped, so an empty attribute counts as absent in every check below.
  static Attributes Read(const xmlNode* node) {
    Attributes attributes;
    for (const xmlAttr* a = node->properties; a; a = a->next) {
      xmlChar* value = xmlNodeGetContent(reinterpret_cast<const xmlNode*>(a));
      std::string text = value ? reinterpret_cast<const char*>(value) : "";
      xmlFree(value);
      if (!text.empty()) attributes[Lower(reinterpret_cast<const char*>(a->name))] = std::move(text);
    }
    return attributes;
  }

  // xmlNodeGetContent joins the text of all descendants, so text made only of whitespace still
  // counts as non-empty.
  static std::string Text(const xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
  }

  void LintCategory(const xmlNode* config) {
    // The lookup uses the value as written: attribute names are lowercased by Read, but values are
    // not, so "Host" is an unknown type.
    const std::string type = Read(config)["type"];
    const auto kind = kRequired.find(type);
    if (kind == kRequired.end()) {
      Report(config, "type",
             type.empty() ? "category without a type: its entries are never checked"
                          : "category of unknown type \"" + type + "\": its entries are never checked");
    }
    for (const xmlNode* entry = config->children; entry; entry = entry->next) {
      if (!IsElement(entry, "entry")) continue;
      // With an unknown type the kind is passed as empty, so only the digest and version checks
      // still run on its entries.
      LintEntry(entry, kind == kRequired.end() ? std::string() : type, "entry");
    }
  }

  // For appinfo the name and flag checks are skipped; only its detect, installer and uninstaller
  // children are linted.
  void LintItem(const xmlNode* item, std::string_view element) {
    const Attributes attributes = Read(item);
    if (element == "item") {
      if (!attributes.count("name")) Report(item, "", "item without \"name\": its row has no title");
      const auto flag = attributes.find("flag");
      if (flag != attributes.end()) {
        // emplace keeps the first item for a flag. For a second item with flag="a", first->second
        // is the earlier node, whose flag attribute position goes into the message.
        const auto [first, added] = flags_.emplace(flag->second, item);
        if (!added) {
          const std::size_t n = order_.at(first->second);
          const TextPosition at = positions_.Attribute(n, "flag");
          Report(item, "flag",
                 "duplicate item flag \"" + flag->second + "\" (first at " + std::to_string(at.line) + ":" +
                     std::to_string(at.column) + "): the page shows one row per flag");
        }
      }
    }
    for (const xmlNode* child = item->children; child; child = child->next) {
      if (IsElement(child, "detect")) {
        const std::string dtype = Read(child)["dtype"];
        if (dtype.empty()) {
          // Without a dtype the entry is not linted further, not even for digests or version.
          Report(child, "", "detect entry without \"dtype\": the item always checks as not installed");
        } else if (!kRequired.count(dtype)) {
          Report(child, "dtype", "unknown kind \"" + dtype + "\": the item always checks as not installed");
          LintEntry(child, "", "detect");
        } else {
          LintEntry(child, dtype, "detect");
        }
      } else if (IsElement(child, "installer")) {
        // Installers are linted as kind install and uninstallers as uninstall, so an uninstaller
        // also needs "type".
        LintEntry(child, "install", "installer");
      } else if (IsElement(child, "uninstaller")) {
        LintEntry(child, "uninstall", "uninstaller");
      }
    }
  }

  // kind: the entry's kind, empty when unknown (only the attributes every kind shares
  // are looked at then).
  void LintEntry(const xmlNode* node, const std::string& kind, std::string_view element) {
    const Attributes attributes = Read(node);
    const std::string text = Text(node);
    if (!kind.empty()) {
      for (const std::string& required : kRequired.at(kind)) {
        // "text" is satisfied by the element's content, and any other name by a non-empty
        // attribute. For example, a dns entry with text but no ip gets one problem; kinds with an
        // empty list, such as cfca, never do.
        if (required == "text" ? !text.empty() : attributes.count(required) > 0) continue;
        Report(node, "",
               required == "text" ? "\"" + kind + "\" " + std::string(element) + " without its subject (the element's text)"
                                  : "\"" + kind + "\" " + std::string(element) + " without \"" + required + "\"");
      }
    }
    // Digests and version are checked for every entry, whatever its kind.
    LintDigests(node, attributes);
    if (const auto version = attributes.find("version"); version != attributes.end()) LintVersion(node, version->second);
    // The pattern is only tried when there is text; a missing subject has already been reported
    // above.
    if (kind == "host" && !text.empty()) LintHostPattern(node, text);
    if (kind == "dns") LintAddresses(node, attributes);
    // This covers config entries of type install, detect entries with dtype install and every
    // installer element.
    if (kind == "install") LintPackageSource(node, text, attributes);
  }

  void LintDigests(const xmlNode* node, const Attributes& attributes) {
    // Map order is alphabetical, so problems come out as md5, then sha1, then sm3.
    for (const auto& [name, length] : kDigestLengths) {
      const auto digest = attributes.find(name);
      if (digest == attributes.end()) continue;
      const std::string& value = digest->second;
      bool hex = true;
      // Read never keeps an empty value, so a digest that is present always has at least one
      // character to test.
      for (char c : value) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
      if (value.size() != length || !hex) {
        Report(node, name,
               "\"" + name + "\" must be " + std::to_string(length) + " hexadecimal digits, not \"" + value +
                   "\": the digest never matches");
      }
    }
  }

  void LintVersion(const xmlNode* node, const std::string& version) {
    static const std::regex kVersion(R"((>=|<=|>|<|=)?[0-9]{1,5}(\.[0-9]{1,5}){0,3})");
    if (!std::regex_match(version, kVersion))
      Report(node, "version", "version condition \"" + version + "\" does not parse (an operator >, >=, <, <= or = "
                              "and up to four numbers separated by dots, e.g. \">=1.0.0.5\")");
  }

  void LintHostPattern(const xmlNode* node, const std::string& pattern) {
    // Searching a hosts text of one empty line leaves only the pattern's own validity to decide
    // the result.
    if (Assistant::FindHostLine("\n", pattern) == Assistant::HostMatch::kBadPattern)
      Report(node, "", "host pattern \"" + pattern + "\" is not a valid pattern: the hosts file is never searched for it");
  }

  void LintAddresses(const xmlNode* node, const Attributes& attributes) {
    const auto ip = attributes.find("ip");
    if (ip == attributes.end()) return;
    // Each address is tried as IPv4 and then as IPv6; 16 bytes hold either form, and inet_pton
    // returns 1 only on success.
    for (const std::string& address : Assistant::SplitIpList(ip->second)) {
      unsigned char buffer[16];
      if (inet_pton(AF_INET, address.c_str(), buffer) == 1 || inet_pton(AF_INET6, address.c_str(), buffer) == 1)
        continue;
      Report(node, "ip", "\"ip\" holds \"" + address + "\", which is not an IPv4 or IPv6 address");
    }
  }

  void LintPackageSource(const xmlNode* node, const std::string& text, const Attributes& attributes) {
    const std::string address = text.find("://") != std::string::npos ? text : base_ + text;
    // The scheme test ignores case, and any other scheme ends the check here.
    if (Lower(address.substr(0, 7)) != "http://") return;
    // One non-empty digest attribute of any of the three kinds is enough to pass.
    for (const auto& [name, length] : kDigestLengths)
      if (attributes.count(name)) return;
    Report(node, "", "package \"" + address + "\" comes over http without md5, sha1 or sm3: it would never run");
  }

  // Built from the raw text, so positions match the file as written.
  TagPositions positions_;
  std::map<const xmlNode*, std::size_t> order_;
  // First item seen for each flag value.
  std::map<std::string, const xmlNode*> flags_;
  std::string base_;
  std::vector<LintProblem> problems_;
};

// libxml2 messages end in a line break, which would split the formatted problem line.
std::string TrimEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

// xmlReadMemory takes an int length, so larger texts are refused before the cast.
std::vector<LintProblem> LintChecklist(std::string_view document) {
  if (document.size() > std::size_t(INT_MAX)) return {{1, 1, LintSeverity::kError, "the document is too large"}};
  // No network and no external entities: the file is only looked at, never expanded.
  std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(document.data(), int(document.size()), nullptr, nullptr,
                                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                                         XML_PARSE_BIG_LINES));
  if (!doc) {
    const xmlError* last = xmlGetLastError();
    LintProblem problem{1, 1, LintSeverity::kError, "not a well-formed XML document"};
    if (last) {
      // Zero or negative locations fall back to 1, since lines and columns count from 1. In an
      // xmlError, int2 holds the column.
      problem.line = last->line > 0 ? last->line : 1;
      problem.column = last->int2 > 0 ? last->int2 : 1;
      if (last->message) problem.text += ": " + TrimEnd(last->message);
    }
    // Clearing the global error keeps this failure from showing up in a later parse's report.
    xmlResetLastError();
    return {problem};
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root) return {{1, 1, LintSeverity::kError, "the document has no root element"}};
  // The raw text goes along so positions come from TagPositions rather than from libxml2 node
  // lines.
  return Linter(document, doc.get()).Run(root);
}

std::string FormatLintProblem(const LintProblem& problem) {
  return std::to_string(problem.line) + ":" + std::to_string(problem.column) + ": " +
         (problem.severity == LintSeverity::kError ? "error: " : "warning: ") + problem.text;
}

// True on the first error; warnings alone or an empty list give false.
bool HasLintErrors(const std::vector<LintProblem>& problems) {
  for (const LintProblem& problem : problems)
    if (problem.severity == LintSeverity::kError) return true;
  return false;
}

}  // namespace Kavrel::PackTool
