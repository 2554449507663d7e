// The bodies of the page bridge's requests and answers (see ScriptBridgeServer.h for the
// exchange). Parsing is strict and all-or-nothing: a body that does not match gives an
// error text for the 400 answer and no request.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Variant.h"
#include "platform/kernel/WinTypes.h"

namespace Kavrel::UI {

using ScriptArgs = std::array<Variant, 4>;

// POST /external/callc: {"name": V, "args": [V, V, V, V]} (fewer args are VT_EMPTY).
// "page", when present, names the page load that makes the call.
struct CallcRequest {
  Variant name;
  ScriptArgs args;
  std::string page;
};

// The value of a page function: {"id": n, "result": V}, optionally "hr" (an HRESULT
// such as DISP_E_UNKNOWNNAME when the page has no such function).
struct PageReply {
  std::int64_t id = 0;
  Variant result;
  Platform::HRESULT hr = Platform::S_OK;
};

// POST /external/continue: {"callc": c} or {"callc": c, "reply": {...}}.
struct ContinueRequest {
  std::int64_t callc = 0;
  std::optional<PageReply> reply;
};

// POST /external/asyncallc (page and seq required) and /external/asyncalld:
// {"page": p, "seq": s, "callback": id or null, "name": V, "args": [...]}.
struct AsyncRequest {
  std::string page;
  std::int64_t seq = -1;
  std::optional<std::int64_t> callback;
  Variant name;
  ScriptArgs args;
};

// POST /external/chrome: {"id": "ui_quit", "event": "click"}; "target" is the id of the
// element under the mouse for "mousedown" (empty when it has none).
struct ChromeRequest {
  std::string id;
  std::string event;
  std::string target;
};

// Each returns an empty text on success, else why the body was refused.
std::string ParseCallc(std::string_view body, CallcRequest* out);
std::string ParseContinue(std::string_view body, ContinueRequest* out);
std::string ParseReply(std::string_view body, PageReply* out);
std::string ParseAsync(std::string_view body, bool sequenced, AsyncRequest* out);
std::string ParseChrome(std::string_view body, ChromeRequest* out);

// What the page is asked to do with a global name.
enum class PageCallKind {
  Call,       // call the function with the arguments
  Get,        // read the global
  Set,        // assign args[0] to the global
  Exec,       // run args[0] as script text
  Construct,  // new global() and keep the object; the result is a reference to it
  Measure,    // the size of the page's content: "<width>,<height>"
};

// A native call to the page, arguments in the page function's order.
struct PageCall {
  std::int64_t id = 0;
  PageCallKind kind = PageCallKind::Call;
  std::string name;  // UTF-8
  std::vector<Variant> args;
};

// {"id":n,"name":f,"args":[...]} (with "kind" unless it is a plain call).
std::string PageCallJson(const PageCall& call);

// Answers of callc and continue.
std::string DoneStep(std::int64_t callc, const Variant& result);
std::string CallStep(std::int64_t callc, const std::string& pageCallJson);
std::string WaitStep(std::int64_t callc);

// Events of the stream, one JSON object each.
std::string CallEvent(const std::string& pageCallJson);
std::string CallbackEvent(std::int64_t callback, const Variant& result);

}  // namespace Kavrel::UI
