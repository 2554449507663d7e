#include "engine/XmlCursor.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <mutex>

namespace Kavrel::Assistant {
namespace {

// No network, no DTD loading and no entity substitution. A document type declaration
// is refused outright (see RefuseDoctype), so no entity other than the predefined ones
// can ever be declared, let alone expanded. Errors are reported by the result, not
// printed.
// The tree is only read, never changed: small texts may live inside their nodes.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// Whether the node's qualified name ("prefix:local" or "local") is `name`, without
// building it: lists have thousands of elements.
bool HasQualifiedName(const xmlChar* localName, const xmlNs* ns, std::string_view name) {
  if (ns != nullptr && ns->prefix != nullptr) {
    const std::string_view prefix = reinterpret_cast<const char*>(ns->prefix);
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix || name[prefix.size()] != ':')
      return false;
    name.remove_prefix(prefix.size() + 1);
  }
  return name == (localName != nullptr ? std::string_view(reinterpret_cast<const char*>(localName))
                                       : std::string_view());
}

std::string QualifiedName(const xmlChar* localName, const xmlNs* ns) {
  std::string name;
  if (ns != nullptr && ns->prefix != nullptr) {
    name = reinterpret_cast<const char*>(ns->prefix);
    name += ':';
  }
  if (localName != nullptr) name += reinterpret_cast<const char*>(localName);
  return name;
}

std::string TakeXmlString(xmlChar* text) {
  if (text == nullptr) return {};
  std::string s(reinterpret_cast<const char*>(text));
  xmlFree(text);
  return s;
}

// An attribute's value with its entity references resolved.
std::string AttributeValue(const xmlAttr* attribute) {
  return TakeXmlString(xmlNodeListGetString(attribute->doc, attribute->children, 1));
}

void IgnoreMessage(void*, const char*, ...) {}

// Some errors (undecodable bytes in a declared encoding) bypass the parser's own
// reporting and go to the thread's generic handler, which prints them. They are
// answered by the result too, so they are kept quiet for the parse only.
class QuietGenericErrors {
 public:
  QuietGenericErrors() : handler_(xmlGenericError), context_(xmlGenericErrorContext) {
    xmlSetGenericErrorFunc(nullptr, &IgnoreMessage);
  }
  ~QuietGenericErrors() { xmlSetGenericErrorFunc(context_, handler_); }
  QuietGenericErrors(const QuietGenericErrors&) = delete;
  QuietGenericErrors& operator=(const QuietGenericErrors&) = delete;

 private:
  xmlGenericErrorFunc handler_;
  void* context_;
};

// The parser reports a DOCTYPE by this callback as soon as it has read its name and
// external identifiers, before any internal subset. The check list never carries one,
// and its entity declarations are what nested expansion and external reads are made
// of: the parse stops here and the document counts as malformed.
void RefuseDoctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* parser = static_cast<xmlParserCtxtPtr>(context);
  parser->wellFormed = 0;
  xmlStopParser(parser);
}

struct ParserFree {
  void operator()(xmlParserCtxt* parser) const { xmlFreeParserCtxt(parser); }
};

}  // namespace

struct XmlCursor::State {
  std::unique_ptr<xmlDoc, DocFree> doc;
  // The node whose children are the siblings (the document node at the top level), and
  // the current element among them (null: before the first).
  xmlNode* parent = nullptr;
  xmlNode* current = nullptr;
};

XmlCursor::XmlCursor() : state_(std::make_unique<State>()) {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

XmlCursor::~XmlCursor() = default;

bool XmlCursor::SetDoc(std::string_view text) {
  state_->doc.reset();
  state_->parent = nullptr;
  state_->current = nullptr;
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return false;
  const QuietGenericErrors quiet;
  const std::unique_ptr<xmlParserCtxt, ParserFree> parser(xmlNewParserCtxt());
  if (parser == nullptr || parser->sax == nullptr) return false;
  parser->sax->internalSubset = &RefuseDoctype;
  xmlDoc* doc = xmlCtxtReadMemory(parser.get(), text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                  kParseOptions);
  if (doc == nullptr) return false;
  // Belt and braces: a document that got through with a DOCTYPE anyway is refused.
  if (doc->intSubset != nullptr || doc->extSubset != nullptr || !parser->wellFormed) {
    xmlFreeDoc(doc);
    return false;
  }
  state_->doc.reset(doc);
  state_->parent = reinterpret_cast<xmlNode*>(doc);
  return true;
}

bool XmlCursor::FindElem(std::string_view name) {
  if (state_->parent == nullptr) return false;
  xmlNode* node = state_->current != nullptr ? state_->current->next : state_->parent->children;
  for (; node != nullptr; node = node->next) {
    if (node->type == XML_ELEMENT_NODE && HasQualifiedName(node->name, node->ns, name)) {
      state_->current = node;
      return true;
    }
  }
  return false;
}

bool XmlCursor::IntoElem() {
  if (state_->current == nullptr) return false;
  state_->parent = state_->current;
  state_->current = nullptr;
  return true;
}

bool XmlCursor::OutOfElem() {
  xmlNode* parent = state_->parent;
  if (parent == nullptr || parent->type != XML_ELEMENT_NODE) return false;
  state_->current = parent;
  state_->parent = parent->parent;
  return true;
}

void XmlCursor::ResetPos() { state_->current = nullptr; }

std::string XmlCursor::GetData() const {
  const xmlNode* element = state_->current;
  if (element == nullptr) return {};
  std::string data;
  for (xmlNode* child = element->children; child != nullptr; child = child->next) {
    switch (child->type) {
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
        if (child->content != nullptr) data += reinterpret_cast<const char*>(child->content);
        break;
      case XML_ENTITY_REF_NODE:
        data += TakeXmlString(xmlNodeGetContent(child));
        break;
      default:
        break;
    }
  }
  return data;
}

std::string XmlCursor::GetAttrib(std::string_view name) const {
  if (state_->current == nullptr) return {};
  for (const xmlAttr* a = state_->current->properties; a != nullptr; a = a->next)
    if (HasQualifiedName(a->name, a->ns, name)) return AttributeValue(a);
  return {};
}

std::vector<std::pair<std::string, std::string>> XmlCursor::GetAttributes() const {
  std::vector<std::pair<std::string, std::string>> attributes;
  if (state_->current == nullptr) return attributes;
  for (const xmlAttr* a = state_->current->properties; a != nullptr; a = a->next)
    attributes.emplace_back(QualifiedName(a->name, a->ns), AttributeValue(a));
  return attributes;
}

}  // namespace Kavrel::Assistant
