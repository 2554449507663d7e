/*
 * Decides whether a text is a check list the packer accepts. It parses with libxml2 without
 * network access, reports the parser's line and message on failure, and then requires the root
 * element to be checkitems. The tree is freed on return; only the verdict and the error text leave
 * the function.
 */
#include "ChecklistXml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <memory>

namespace Kavrel::PackTool {
namespace {

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

std::string TrimEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

bool CheckChecklistXml(std::string_view document, std::string& error) {
  // xmlReadMemory takes an int length.
  if (document.size() > std::size_t(INT_MAX)) {
    error = "the document is too large";
    return false;
  }
  // No network and no external entities: the file is only looked at, never expanded.
  std::unique_ptr<xmlDoc, DocFree> doc(
      xmlReadMemory(document.data(), int(document.size()), nullptr, nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) {
    const xmlError* last = xmlGetLastError();
    error = "not a well-formed XML document";
    if (last && last->message)
      error += " (line " + std::to_string(last->line) + ": " + TrimEnd(last->message) + ")";
    // Clears the global error so a later parse does not report this one.
    xmlResetLastError();
    return false;
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  // A missing root gives an empty name and so the same not-a-check-list message.
  const std::string rootName = root ? reinterpret_cast<const char*>(root->name) : "";
  if (rootName != "checkitems") {
    error = "not a check list: the root element is \"" + rootName + "\", not \"checkitems\"";
    return false;
  }
  return true;
}

}  // namespace Kavrel::PackTool
