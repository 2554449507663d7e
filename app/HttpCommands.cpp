// http_post and http_request: requests the page makes through the program.
#include "app/Commands.h"
#include "net/HttpQuery.h"
#include "net/WinHttpClient.h"

namespace Kavrel {

VARIANT HttpPostCommand(const VARIANT& url) {
  // Without a URL string the page gets an empty string, not undefined.
  if (url.vt != VT_BSTR) return Variant::Bstr(u"");
  return Variant::Bstr(Network::HttpPost(url.bstrVal));
}

VARIANT HttpRequestCommand(const VARIANT& url, const VARIANT& data, const VARIANT& method) {
  if (url.vt != VT_BSTR || data.vt != VT_BSTR || url.bstrVal.empty()) return {};
  const Platform::WString verb = method.vt == VT_BSTR ? Platform::WString(method.bstrVal) : Platform::WString();
  return Variant::Bstr(Network::HttpRequest(url.bstrVal, data.bstrVal, verb));
}

}  // namespace Kavrel
