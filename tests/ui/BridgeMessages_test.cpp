/*
 * Checks the JSON messages exchanged with the page. Each Parse function fills its request struct
 * and returns an empty string on success or a non-empty error text on failure. Values travel as
 * {"vt":n,"v":...}; the tests pair vt 8 with Bstr, 3 with I4, 11 with Bool (true as -1), 19 with
 * UI4 and 0 with Empty. ParseAsync takes a flag: with true it needs page, seq and callback, with
 * false only name and callback. The writers build page calls, steps and events whose exact text is
 * compared.
 */
#include "ui/BridgeMessages.h"

#include <gtest/gtest.h>

#include <string>

namespace Kavrel::UI {
namespace {

TEST(BridgeMessages, ParsesCallcWithMissingArgumentsAsEmpty) {
  CallcRequest request;
  ASSERT_EQ(ParseCallc(R"({"name":{"vt":8,"v":"save_settings"},"args":[{"vt":8,"v":"k"},{"vt":11,"v":-1}]})",
                       &request),
            "");
  EXPECT_EQ(request.name, Variant::Bstr(u"save_settings"));
  EXPECT_EQ(request.args[0], Variant::Bstr(u"k"));
  // vt 11 with -1 reads as true, and true is written back as -1 below.
  EXPECT_EQ(request.args[1], Variant::Bool(true));
  // Args missing from the message are filled as empty up to four slots; a fifth argument is
  // refused.
  EXPECT_TRUE(request.args[2].IsEmpty());
  EXPECT_TRUE(request.args[3].IsEmpty());

  // A command may be named by its number; no args at all is allowed.
  ASSERT_EQ(ParseCallc(R"({"name":{"vt":3,"v":5},"page":"p1"})", &request), "");
  EXPECT_EQ(request.name, Variant::I4(5));
  EXPECT_EQ(request.page, "p1");
}

TEST(BridgeMessages, RefusesMalformedBodies) {
  struct Case {
    const char* what;
    // Captureless lambdas convert to this plain function pointer.
    std::string (*parse)(std::string_view);
    const char* body;
  };
  auto callc = [](std::string_view b) {
    CallcRequest r;
    return ParseCallc(b, &r);
  };
  auto cont = [](std::string_view b) {
    ContinueRequest r;
    return ParseContinue(b, &r);
  };
  auto reply = [](std::string_view b) {
    PageReply r;
    return ParseReply(b, &r);
  };
  auto queued = [](std::string_view b) {
    AsyncRequest r;
    return ParseAsync(b, true, &r);
  };
  auto detached = [](std::string_view b) {
    AsyncRequest r;
    return ParseAsync(b, false, &r);
  };
  auto chrome = [](std::string_view b) {
    ChromeRequest r;
    return ParseChrome(b, &r);
  };
  // 200 nested arrays, to be refused rather than parsed.
  static const std::string deep = std::string(200, '[') + std::string(200, ']');
  const Case cases[] = {
      {"not JSON", callc, "{name:"},
      {"empty body", callc, ""},
      {"trailing garbage", callc, R"({"name":{"vt":0}} x)"},
      {"array body", callc, R"([{"vt":0}])"},
      {"missing name", callc, R"({"args":[]})"},
      {"unknown vt in name", callc, R"({"name":{"vt":77}})"},
      {"unknown vt in args", callc, R"({"name":{"vt":8,"v":"a"},"args":[{"vt":12}]})"},
      {"five args", callc, R"({"name":{"vt":0},"args":[{"vt":0},{"vt":0},{"vt":0},{"vt":0},{"vt":0}]})"},
      {"args not array", callc, R"({"name":{"vt":0},"args":{"vt":0}})"},
      {"deep nesting", callc, deep.c_str()},
      {"duplicate keys", callc, R"({"name":{"vt":0},"name":{"vt":0}})"},
      {"continue without callc", cont, R"({})"},
      {"continue with text callc", cont, R"({"callc":"1"})"},
      {"reply without result", cont, R"({"callc":1,"reply":{"id":1}})"},
      {"reply without id", reply, R"({"result":{"vt":0}})"},
      {"reply with bad result", reply, R"({"id":1,"result":{"vt":3,"v":"x"}})"},
      {"reply with negative id", reply, R"({"id":-1,"result":{"vt":0}})"},
      {"asyncallc without seq", queued, R"({"page":"p","callback":null,"name":{"vt":0}})"},
      {"asyncallc without page", queued, R"({"seq":0,"callback":null,"name":{"vt":0}})"},
      {"asyncallc without callback", queued, R"({"page":"p","seq":0,"name":{"vt":0}})"},
      {"asyncallc with bad callback", queued, R"({"page":"p","seq":0,"callback":"f","name":{"vt":0}})"},
      {"asyncalld without name", detached, R"({"callback":null})"},
      {"chrome without event", chrome, R"({"id":"ui_quit"})"},
      {"chrome with numeric id", chrome, R"({"id":1,"event":"click"})"},
  };
  for (const auto& c : cases) {
    // Only a non-empty error is required; its wording is not checked.
    EXPECT_NE(c.parse(c.body), "") << c.what;
  }
}

TEST(BridgeMessages, ParsesAsyncAndReplies) {
  AsyncRequest request;
  ASSERT_EQ(
      ParseAsync(
          R"({"page":"ab12","seq":7,"callback":3,"name":{"vt":8,"v":"do_check"},"args":[{"vt":3,"v":1}]})",
          true, &request),
      "");
  EXPECT_EQ(request.page, "ab12");
  EXPECT_EQ(request.seq, 7);
  ASSERT_TRUE(request.callback.has_value());
  EXPECT_EQ(*request.callback, 3);
  EXPECT_EQ(request.args[0], Variant::I4(1));

  // With the flag false no page or seq is needed, and a null callback leaves none.
  ASSERT_EQ(ParseAsync(R"({"callback":null,"name":{"vt":8,"v":"x"}})", false, &request), "");
  EXPECT_FALSE(request.callback.has_value());

  ContinueRequest next;
  ASSERT_EQ(ParseContinue(R"({"callc":4,"reply":{"id":9,"result":{"vt":8,"v":"r"},"hr":2147614726}})", &next),
            "");
  EXPECT_EQ(next.callc, 4);
  ASSERT_TRUE(next.reply.has_value());
  EXPECT_EQ(next.reply->id, 9);
  EXPECT_EQ(next.reply->result, Variant::Bstr(u"r"));
  // The hr number is larger than INT32_MAX; it comes back with the same 32 bits as the value on
  // the right.
  EXPECT_EQ(static_cast<std::uint32_t>(next.reply->hr), 0x80020006u);
}

TEST(BridgeMessages, WritesStepsAndEvents) {
  PageCall call{
      5, PageCallKind::Call, "setItemInfo", {Variant::UI4(1), Variant::Bstr(u"name"), Variant::Bool(true)}};
  const std::string json = PageCallJson(call);
  EXPECT_EQ(json,
            R"({"id":5,"name":"setItemInfo","args":[{"vt":19,"v":1},{"vt":8,"v":"name"},{"vt":11,"v":-1}]})");
  // CallEvent puts "op":"call" in front of the page call's own fields.
  EXPECT_EQ(
      CallEvent(json),
      R"({"op":"call","id":5,"name":"setItemInfo","args":[{"vt":19,"v":1},{"vt":8,"v":"name"},{"vt":11,"v":-1}]})");
  // CallStep embeds the page-call JSON unchanged under "call".
  EXPECT_EQ(CallStep(2, json), R"({"callc":2,"call":)" + json + "}");
  EXPECT_EQ(DoneStep(2, Variant::I4(3)), R"({"callc":2,"done":{"vt":3,"v":3}})");
  EXPECT_EQ(WaitStep(2), R"({"callc":2,"wait":true})");
  EXPECT_EQ(CallbackEvent(8, Variant::Empty()), R"({"op":"callback","callback":8,"result":{"vt":0}})");

  PageCall get{6, PageCallKind::Get, "answer", {}};
  // A Get call carries "kind":"get", while a Call omits kind.
  EXPECT_EQ(PageCallJson(get), R"({"id":6,"kind":"get","name":"answer","args":[]})");
}

}  // namespace
}  // namespace Kavrel::UI
