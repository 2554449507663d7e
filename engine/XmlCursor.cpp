#include "engine/XmlCursor.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace Kavrel::Assistant {
namespace {

// No network, no DTD loading. A document type declaration is refused outright (see
// RefuseDoctype), so no entity other than the predefined ones can ever be declared;
// replacing entities therefore only ever resolves those and character references,
// which makes every text arrive decoded. Errors are reported by the result, not
// printed.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

constexpr std::int32_t kNone = -1;

// A piece of the document's text store.
struct Span {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

struct Attribute {
  Span name;  // qualified: "prefix:local" or "local"
  Span value;
};

// The elements form a tree of indices into one vector, and every name and text lives in
// one store: a list of thousands of entries costs a few growing buffers, not a heap
// block per node, attribute and text as a general document tree does.
struct Element {
  Span name;  // qualified
  Span data;  // the text, CDATA and references directly inside it, joined
  std::uint32_t firstAttribute = 0;
  std::uint32_t attributeCount = 0;
  std::int32_t parent = kNone;  // kNone: top level
  std::int32_t firstChild = kNone;
  std::int32_t lastChild = kNone;
  std::int32_t next = kNone;
};

std::string_view Text(const std::string& store, Span span) { return {store.data() + span.offset, span.size}; }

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

}  // namespace

struct XmlCursor::State {
  std::string store;
  std::vector<Element> elements;  // none: no document
  std::vector<Attribute> attributes;
  // The element whose children are the siblings (kNone: the top level), and the current
  // element among them (kNone: before the first).
  std::int32_t parent = kNone;
  std::int32_t current = kNone;

  void Clear() {
    store.clear();
    elements.clear();
    attributes.clear();
    parent = current = kNone;
  }

  Span Keep(std::string_view text) {
    const Span span{static_cast<std::uint32_t>(store.size()), static_cast<std::uint32_t>(text.size())};
    store.append(text);
    return span;
  }

  Span KeepName(const xmlChar* prefix, const xmlChar* local) {
    const Span span{static_cast<std::uint32_t>(store.size()), 0};
    if (prefix != nullptr) {
      store.append(reinterpret_cast<const char*>(prefix));
      store.push_back(':');
    }
    if (local != nullptr) store.append(reinterpret_cast<const char*>(local));
    return Span{span.offset, static_cast<std::uint32_t>(store.size() - span.offset)};
  }

  std::int32_t FirstAt(std::int32_t level) const {
    if (level != kNone) return elements[level].firstChild;
    return elements.empty() ? kNone : 0;  // the root is the first element read
  }
};

// Builds the tree from the parser's events.
class XmlCursor::Builder {
 public:
  Builder(State& state, xmlParserCtxtPtr parser) : state_(state), parser_(parser) {}

  static void StartElement(void* context, const xmlChar* local, const xmlChar* prefix, const xmlChar*, int, const xmlChar**,
                           int attributeCount, int, const xmlChar** attributes) {
    static_cast<Builder*>(context)->Open(local, prefix, attributeCount, attributes);
  }
  static void EndElement(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    static_cast<Builder*>(context)->Close();
  }
  static void Characters(void* context, const xmlChar* text, int length) {
    static_cast<Builder*>(context)->AddText(text, length);
  }
  // The parser reports a DOCTYPE by this callback as soon as it has read its name and
  // external identifiers, before any internal subset. The check list never carries
  // one, and its entity declarations are what nested expansion and external reads are
  // made of: the parse stops here and the document counts as malformed.
  static void RefuseDoctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    xmlParserCtxtPtr parser = static_cast<Builder*>(context)->parser_;
    parser->wellFormed = 0;
    xmlStopParser(parser);
  }

 private:
  void Open(const xmlChar* local, const xmlChar* prefix, int attributeCount, const xmlChar** attributes) {
    const auto index = static_cast<std::int32_t>(state_.elements.size());
    Element element;
    element.name = state_.KeepName(prefix, local);
    element.firstAttribute = static_cast<std::uint32_t>(state_.attributes.size());
    element.attributeCount = static_cast<std::uint32_t>(attributeCount);
    // Five pointers each: local name, prefix, namespace, value start, value end.
    for (int i = 0; i < attributeCount; ++i) {
      const xmlChar** a = attributes + 5 * i;
      Attribute attribute;
      attribute.name = state_.KeepName(a[1], a[0]);
      attribute.value = state_.Keep({reinterpret_cast<const char*>(a[3]), static_cast<std::size_t>(a[4] - a[3])});
      state_.attributes.push_back(attribute);
    }
    element.parent = open_.empty() ? kNone : open_.back();
    if (element.parent != kNone) {
      Element& parent = state_.elements[element.parent];
      if (parent.lastChild == kNone)
        parent.firstChild = index;
      else
        state_.elements[parent.lastChild].next = index;
      parent.lastChild = index;
    }
    state_.elements.push_back(element);
    open_.push_back(index);
    if (data_.size() < open_.size()) data_.resize(open_.size());
    data_[open_.size() - 1].clear();
  }

  void Close() {
    if (open_.empty()) return;
    state_.elements[open_.back()].data = state_.Keep(data_[open_.size() - 1]);
    open_.pop_back();
  }

  void AddText(const xmlChar* text, int length) {
    if (open_.empty() || length <= 0) return;
    data_[open_.size() - 1].append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
  }

  State& state_;
  xmlParserCtxtPtr parser_;
  std::vector<std::int32_t> open_;
  // The character data of each open element, by depth; kept for reuse.
  std::vector<std::string> data_;
};

XmlCursor::XmlCursor() : state_(std::make_unique<State>()) {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

XmlCursor::~XmlCursor() = default;

bool XmlCursor::SetDoc(std::string_view text) {
  State& state = *state_;
  state.Clear();
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return false;
  const QuietGenericErrors quiet;
  xmlParserCtxtPtr parser = xmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size()));
  if (parser == nullptr || parser->sax == nullptr) {
    if (parser != nullptr) xmlFreeParserCtxt(parser);
    return false;
  }
  // Only the events the tree needs; no document is built by the parser itself.
  xmlSAXHandler events;
  std::memset(&events, 0, sizeof events);
  events.initialized = XML_SAX2_MAGIC;
  events.startElementNs = &Builder::StartElement;
  events.endElementNs = &Builder::EndElement;
  events.characters = &Builder::Characters;
  events.ignorableWhitespace = &Builder::Characters;
  events.cdataBlock = &Builder::Characters;
  events.internalSubset = &Builder::RefuseDoctype;
  xmlSAXHandlerPtr ownEvents = parser->sax;
  parser->sax = &events;
  Builder builder(state, parser);
  parser->userData = &builder;
  xmlCtxtUseOptions(parser, kParseOptions);
  state.store.reserve(text.size());
  xmlParseDocument(parser);
  const bool wellFormed = parser->wellFormed != 0 && !parser->disableSAX;
  parser->sax = ownEvents;
  parser->userData = parser;
  xmlFreeParserCtxt(parser);
  if (!wellFormed || state.elements.empty()) {
    state.Clear();
    return false;
  }
  return true;
}

bool XmlCursor::FindElem(std::string_view name) {
  State& state = *state_;
  if (state.elements.empty()) return false;
  std::int32_t node = state.current != kNone ? state.elements[state.current].next : state.FirstAt(state.parent);
  for (; node != kNone; node = state.elements[node].next) {
    if (Text(state.store, state.elements[node].name) == name) {
      state.current = node;
      return true;
    }
  }
  return false;
}

bool XmlCursor::IntoElem() {
  if (state_->current == kNone) return false;
  state_->parent = state_->current;
  state_->current = kNone;
  return true;
}

bool XmlCursor::OutOfElem() {
  State& state = *state_;
  if (state.parent == kNone) return false;
  state.current = state.parent;
  state.parent = state.elements[state.parent].parent;
  return true;
}

void XmlCursor::ResetPos() { state_->current = kNone; }

std::string XmlCursor::GetData() const {
  const State& state = *state_;
  if (state.current == kNone) return {};
  return std::string(Text(state.store, state.elements[state.current].data));
}

std::string XmlCursor::GetAttrib(std::string_view name) const {
  const State& state = *state_;
  if (state.current == kNone) return {};
  const Element& element = state.elements[state.current];
  for (std::uint32_t i = 0; i < element.attributeCount; ++i) {
    const Attribute& a = state.attributes[element.firstAttribute + i];
    if (Text(state.store, a.name) == name) return std::string(Text(state.store, a.value));
  }
  return {};
}

std::vector<std::pair<std::string, std::string>> XmlCursor::GetAttributes() const {
  std::vector<std::pair<std::string, std::string>> attributes;
  const State& state = *state_;
  if (state.current == kNone) return attributes;
  const Element& element = state.elements[state.current];
  attributes.reserve(element.attributeCount);
  for (std::uint32_t i = 0; i < element.attributeCount; ++i) {
    const Attribute& a = state.attributes[element.firstAttribute + i];
    attributes.emplace_back(Text(state.store, a.name), Text(state.store, a.value));
  }
  return attributes;
}

}  // namespace Kavrel::Assistant
