/*
 * Turns the JSON bodies of the bridge's requests into request structs and builds the JSON messages
 * sent back to the page. Each Parse function parses strictly into a JSON object and checks the
 * fields of its message. It fills *out only when all of them are valid, and returns an empty
 * string on success or a short error text otherwise. The writers build JSON by hand, using
 * AppendVariantJson and AppendJsonString for the values. PageCallJson's output is embedded whole
 * by CallStep and, with an op field added, by CallEvent.
 */
#include "ui/BridgeMessages.h"

#include "platform/kernel/Text.h"

#include <json/reader.h>

#include <charconv>
#include <exception>
#include <memory>

#include "ui/VariantJson.h"

namespace Kavrel::UI {

namespace {

std::string ParseJson(std::string_view body, Json::Value* out) {
  // Built once, by thread-safe static initialisation. It uses jsoncpp's strict mode, refuses null
  // placeholders such as [1,,2] and limits nesting to 64 levels.
  static const Json::CharReaderBuilder builder = [] {
    Json::CharReaderBuilder b;
    Json::CharReaderBuilder::strictMode(&b.settings_);
    b.settings_["allowDroppedNullPlaceholders"] = false;
    b.settings_["stackLimit"] = 64;
    return b;
  }();
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    if (!reader->parse(body.data(), body.data() + body.size(), out, &errors)) return "bad JSON";
  } catch (const std::exception&) {  // the reader throws past its nesting limit
    return "bad JSON";
  }
  if (!out->isObject()) return "body is not a JSON object";
  return {};
}

// Ids are non-negative 64-bit integers; a negative number or 1.5 is refused.
bool ReadId(const Json::Value& v, std::int64_t* out) {
  if (!v.isInt64() || v.asInt64() < 0) return false;
  *out = v.asInt64();
  return true;
}

std::string ReadNameAndArgs(const Json::Value& root, Variant* name, ScriptArgs* args) {
  if (!root.isMember("name")) return "missing name";
  if (!VariantFromJson(root["name"], name)) return "bad name value";
  // A missing args member reads as null, which means no arguments.
  const Json::Value& list = root["args"];
  if (list.isNull()) return {};
  // The arguments fill the fixed slots from the start in order; slots beyond the list keep what
  // they held.
  if (!list.isArray() || list.size() > args->size()) return "args must be an array of at most 4 values";
  for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
    if (!VariantFromJson(list[i], &(*args)[i])) return "bad argument value";
  }
  return {};
}

// A page id is whatever short text or number the page picked.
bool ReadPageId(const Json::Value& v, std::string* out) {
  // Accepts a string of 1 to 128 chars, or an integer taken as its decimal text, so 7 and "7" name
  // the same page.
  if (v.isString()) {
    *out = v.asString();
    return !out->empty() && out->size() <= 128;
  }
  if (v.isInt64() || v.isUInt64()) {
    *out = v.asString();
    return true;
  }
  return false;
}

std::string ReadReply(const Json::Value& v, PageReply* out) {
  if (!v.isObject()) return "reply must be an object";
  PageReply reply;
  if (!ReadId(v["id"], &reply.id)) return "missing or bad reply id";
  if (!v.isMember("result")) return "missing result";
  if (!VariantFromJson(v["result"], &reply.result)) return "bad result value";
  if (v.isMember("hr")) {
    if (!v["hr"].isInt64()) return "bad hr";
    // Keeps the low 32 bits as an unsigned value, so -1 becomes 0xFFFFFFFF.
    reply.hr = static_cast<Platform::HRESULT>(static_cast<std::uint32_t>(v["hr"].asInt64()));
  }
  *out = std::move(reply);
  return {};
}

template <class T>
void AppendNumber(T value, std::string& out) {
  // 24 chars hold any 64-bit integer; on an error nothing is appended.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, ec == std::errc() ? end : buffer);
}

const char* KindName(PageCallKind kind) {
  // Call, and any value outside the enum, gives "call".
  switch (kind) {
    case PageCallKind::Get:
      return "get";
    case PageCallKind::Set:
      return "set";
    case PageCallKind::Exec:
      return "exec";
    case PageCallKind::Construct:
      return "construct";
    case PageCallKind::Measure:
      return "measure";
    case PageCallKind::Call:
      break;
  }
  return "call";
}

}  // namespace

// The name is required; args and page are optional.
std::string ParseCallc(std::string_view body, CallcRequest* out) {
  Json::Value root;
  if (auto error = ParseJson(body, &root); !error.empty()) return error;
  CallcRequest request;
  if (auto error = ReadNameAndArgs(root, &request.name, &request.args); !error.empty()) return error;
  if (root.isMember("page") && !ReadPageId(root["page"], &request.page)) return "bad page";
  *out = std::move(request);
  return {};
}

std::string ParseContinue(std::string_view body, ContinueRequest* out) {
  Json::Value root;
  if (auto error = ParseJson(body, &root); !error.empty()) return error;
  ContinueRequest request;
  if (!ReadId(root["callc"], &request.callc)) return "missing or bad callc";
  if (root.isMember("reply")) {
    PageReply reply;
    if (auto error = ReadReply(root["reply"], &reply); !error.empty()) return error;
    request.reply = std::move(reply);
  }
  *out = std::move(request);
  return {};
}

std::string ParseReply(std::string_view body, PageReply* out) {
  Json::Value root;
  if (auto error = ParseJson(body, &root); !error.empty()) return error;
  return ReadReply(root, out);
}

std::string ParseAsync(std::string_view body, bool sequenced, AsyncRequest* out) {
  Json::Value root;
  if (auto error = ParseJson(body, &root); !error.empty()) return error;
  AsyncRequest request;
  // Only sequenced calls carry the page and seq that AsyncSequencer orders by.
  if (sequenced) {
    if (!ReadPageId(root["page"], &request.page)) return "missing or bad page";
    if (!ReadId(root["seq"], &request.seq)) return "missing or bad seq";
  }
  if (!root.isMember("callback")) return "missing callback";
  const Json::Value& callback = root["callback"];
  // The callback member must be present: null means no callback, otherwise it must be a
  // non-negative id.
  if (!callback.isNull()) {
    std::int64_t id = 0;
    if (!ReadId(callback, &id)) return "bad callback";
    request.callback = id;
  }
  if (auto error = ReadNameAndArgs(root, &request.name, &request.args); !error.empty()) return error;
  *out = std::move(request);
  return {};
}

std::string ParseChrome(std::string_view body, ChromeRequest* out) {
  Json::Value root;
  if (auto error = ParseJson(body, &root); !error.empty()) return error;
  ChromeRequest request;
  // id and event must be strings; target is an optional string.
  if (!root["id"].isString() || !root["event"].isString()) return "missing id or event";
  request.id = root["id"].asString();
  request.event = root["event"].asString();
  if (root.isMember("target")) {
    if (!root["target"].isString()) return "bad target";
    request.target = root["target"].asString();
  }
  *out = std::move(request);
  return {};
}

std::string PageCallJson(const PageCall& call) {
  std::string out = "{\"id\":";
  AppendNumber(call.id, out);
  // kind is omitted for plain calls.
  if (call.kind != PageCallKind::Call) {
    out += ",\"kind\":\"";
    out += KindName(call.kind);
    out += '"';
  }
  out += ",\"name\":";
  Platform::AppendJsonString(out, call.name);
  out += ",\"args\":[";
  for (size_t i = 0; i < call.args.size(); ++i) {
    if (i) out.push_back(',');
    AppendVariantJson(call.args[i], out);
  }
  out += "]}";
  return out;
}

std::string DoneStep(std::int64_t callc, const Variant& result) {
  std::string out = "{\"callc\":";
  AppendNumber(callc, out);
  out += ",\"done\":";
  AppendVariantJson(result, out);
  out.push_back('}');
  return out;
}

std::string CallStep(std::int64_t callc, const std::string& pageCallJson) {
  std::string out = "{\"callc\":";
  AppendNumber(callc, out);
  out += ",\"call\":";
  out += pageCallJson;
  out.push_back('}');
  return out;
}

std::string WaitStep(std::int64_t callc) {
  std::string out = "{\"callc\":";
  AppendNumber(callc, out);
  out += ",\"wait\":true}";
  return out;
}

// Expects pageCallJson as built by PageCallJson, starting with '{'.
std::string CallEvent(const std::string& pageCallJson) {
  // {"op":"call", followed by the call's own fields.
  return "{\"op\":\"call\"," + pageCallJson.substr(1);
}

std::string CallbackEvent(std::int64_t callback, const Variant& result) {
  std::string out = "{\"op\":\"callback\",\"callback\":";
  AppendNumber(callback, out);
  out += ",\"result\":";
  AppendVariantJson(result, out);
  out.push_back('}');
  return out;
}

}  // namespace Kavrel::UI
