// The table of kinds: the kinds this program has under their keys, exact look-up, and
// replacing or removing an instance.
#include "engine/HandlerTable.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/CheckFixCFCA.h"
#include "engine/CheckFixCOM.h"
#include "engine/CheckFixFile.h"
#include "engine/CheckFixRegistry.h"
#include "engine/CheckFixService.h"
#include "engine/CheckKinds.h"
#include "engine/ItemInstall.h"
#include "engine/ItemUninstall.h"
#include "tests/engine/ScriptedKind.h"

namespace Kavrel::Assistant {
namespace {

using Testing::Script;
using Testing::ScriptedKind;

TEST(HandlerTableTest, KindsAreFoundByTheirExactKey) {
  // Nothing is there before the program registers its kinds.
  RegisterHandler("registry", nullptr);
  EXPECT_EQ(FindHandler("registry"), nullptr);
  // Fills the table with the program's kinds; each dynamic_cast checks that the key maps to its
  // own class, with COM under "clsid".
  RegisterCheckKinds();
  EXPECT_NE(dynamic_cast<CheckFixRegistry*>(FindHandler("registry")), nullptr);
  EXPECT_NE(dynamic_cast<CheckFixCOM*>(FindHandler("clsid")), nullptr);
  EXPECT_NE(dynamic_cast<CheckFixFile*>(FindHandler("file")), nullptr);
  EXPECT_NE(dynamic_cast<CheckFixCFCA*>(FindHandler("cfca")), nullptr);
  EXPECT_NE(dynamic_cast<CheckFixService*>(FindHandler("service")), nullptr);
  EXPECT_NE(dynamic_cast<ItemInstall*>(FindHandler("install")), nullptr);
  EXPECT_NE(dynamic_cast<ItemUninstall*>(FindHandler("uninstall")), nullptr);
  // One shared instance per kind.
  EXPECT_EQ(FindHandler("file"), FindHandler("file"));

  // Lookup is exact: a different case, a trailing space, the empty key, "com" and the attribute
  // name "dtype" all find nothing.
  for (const char* key : {"Registry", "FILE", "registry ", "", "com", "dtype"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(FindHandler(key), nullptr);
  }
}

TEST(HandlerTableTest, RegisteringAKeyAgainDestroysTheOldInstance) {
  Script script;
  bool firstDestroyed = false;
  bool secondDestroyed = false;
  // ScriptedKind sets the flag it is given when it is destroyed, so the flags show when the table
  // frees an instance.
  auto first = std::make_unique<ScriptedKind>(script, &firstDestroyed);
  ICheckFix* firstPtr = first.get();
  // The table takes ownership; the raw pointer kept here is only compared.
  RegisterHandler("scripted-replace", std::move(first));
  EXPECT_EQ(FindHandler("scripted-replace"), firstPtr);

  auto second = std::make_unique<ScriptedKind>(script, &secondDestroyed);
  ICheckFix* secondPtr = second.get();
  RegisterHandler("scripted-replace", std::move(second));
  EXPECT_TRUE(firstDestroyed);
  EXPECT_FALSE(secondDestroyed);
  EXPECT_EQ(FindHandler("scripted-replace"), secondPtr);

  // A null registration frees the held instance and leaves the key without a kind.
  RegisterHandler("scripted-replace", nullptr);
  EXPECT_TRUE(secondDestroyed);
  EXPECT_EQ(FindHandler("scripted-replace"), nullptr);
}

TEST(HandlerTableTest, ARegisteredKindReplacesABuiltOne) {
  Script script;
  bool destroyed = false;
  auto scripted = std::make_unique<ScriptedKind>(script, &destroyed);
  ICheckFix* scriptedPtr = scripted.get();
  RegisterHandler("service", std::move(scripted));
  EXPECT_EQ(FindHandler("service"), scriptedPtr);
  // A fresh CheckFixService puts a built-in kind back under "service", and the scripted one is
  // freed.
  RegisterHandler("service", std::make_unique<CheckFixService>());
  EXPECT_TRUE(destroyed);
  EXPECT_NE(dynamic_cast<CheckFixService*>(FindHandler("service")), nullptr);
}

}  // namespace
}  // namespace Kavrel::Assistant
