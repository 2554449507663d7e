/*
 * Checks the pure rules the dialog applies to its browser: which key and modifier combinations
 * IsBlockedBrowserKey withholds from the page, when IsSamePageUrl treats a target as the current
 * page, how NormalizePageUrl turns addresses and file paths into comparable URLs, and which
 * title-bar targets StartsWindowMove lets start a window move.
 */
#include "ui/BrowserPolicy.h"

#include <gtest/gtest.h>

#include "platform/gtk/WebView.h"

namespace Kavrel::UI {
namespace {

using namespace Platform;

TEST(BrowserPolicy, BlocksOnlyTheBrowserShortcuts) {
  struct Case {
    UINT vk;
    bool ctrl;
    bool alt;
    bool blocked;
  };
  // The same key is blocked or kept depending on modifiers: F5 is blocked with or without Ctrl,
  // Left only with Alt, letters only with Ctrl.
  const Case cases[] = {
      {VK_ESCAPE, false, false, true},
      {VK_F1, false, false, true},
      {VK_F5, false, false, true},
      {VK_F5, true, false, true},
      {VK_LEFT, false, true, true},
      {VK_RIGHT, false, true, true},
      {'D', true, false, true},
      {'L', true, false, true},
      {'N', true, false, true},
      {'O', true, false, true},
      {'P', true, false, true},
      {'S', true, false, true},
      // What the page keeps: copying, plain arrows, typing, other function keys.
      {'C', true, false, false},
      {'V', true, false, false},
      {'A', true, false, false},
      {VK_LEFT, false, false, false},
      {VK_RIGHT, true, false, false},
      {'D', false, false, false},
      {'S', false, true, false},
      {VK_RETURN, false, false, false},
      {0x71 /* F2 */, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsBlockedBrowserKey(c.vk, c.ctrl, c.alt), c.blocked)
        << "vk " << c.vk << " ctrl " << c.ctrl << " alt " << c.alt;
  }
}

TEST(BrowserPolicy, NavigationsToThePageItselfAreRecognised) {
  const std::string current = "http://127.0.0.1:4000/200";
  struct Case {
    const char* target;
    bool same;
  };
  // A fragment, even an empty one, a trailing slash and an upper-case scheme still mean the same
  // page; a query or another path does not.
  const Case cases[] = {
      {"http://127.0.0.1:4000/200", true},
      {"http://127.0.0.1:4000/200#help", true},
      {"http://127.0.0.1:4000/200/", true},
      {"HTTP://127.0.0.1:4000/200", true},
      {"http://127.0.0.1:4000/200#", true},
      {"http://127.0.0.1:4000/201", false},
      {"http://127.0.0.1:4000/200?x=1", false},
      {"https://bank.example/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSamePageUrl(c.target, current), c.same) << c.target;
  // Before the first document there is nothing to compare with.
  EXPECT_FALSE(IsSamePageUrl("http://127.0.0.1:4000/200", ""));
}

TEST(BrowserPolicy, NormalisesDocumentAddresses) {
  EXPECT_EQ(NormalizePageUrl("http://127.0.0.1:4000/200#token=ab"), "http://127.0.0.1:4000/200");
  // A drive path becomes a file URL with forward slashes, and an absolute path gains the file
  // scheme.
  EXPECT_EQ(NormalizePageUrl("C:\\Pages\\main.htm"), "file:///C:/Pages/main.htm");
  EXPECT_EQ(NormalizePageUrl("/srv/page.html"), "file:///srv/page.html");
  // An address in another scheme is kept as given.
  EXPECT_EQ(NormalizePageUrl("res://Tarnvik.exe/200"), "res://Tarnvik.exe/200");
}

TEST(BrowserPolicy, TitleBarButtonsDoNotStartAMove) {
  // An empty target starts a move, as does "ui_title"; other ids here do not.
  EXPECT_TRUE(StartsWindowMove(""));
  EXPECT_TRUE(StartsWindowMove("ui_title"));
  EXPECT_FALSE(StartsWindowMove("ui_quit"));
  EXPECT_FALSE(StartsWindowMove("logo"));
}

}  // namespace
}  // namespace Kavrel::UI
