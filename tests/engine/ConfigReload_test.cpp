// The check list reloaded while other callers read it and check its items: every reader
// sees either no list or the whole list, and pointers into the list it holds stay good.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/FeatureSwitches.h"
#include "common/Variant.h"
#include "engine/CheckKinds.h"
#include "engine/ConfigDocument.h"
#include "engine/Executor.h"
#include "support/TempMachine.h"

namespace Kavrel::Assistant {
namespace {

constexpr int kItems = 40;

std::string ListXml() {
  std::string xml = "<checkitems version=\"3\"><data name=\"client_url\">https://bank.example/</data>";
  for (int i = 0; i < kItems; ++i) {
    xml += "<item name=\"item" + std::to_string(i) + "\"><detect dtype=\"registry\" type=\"reg_dword\" name=\"V" +
           std::to_string(i) + "\" value=\"1\">HKCU\\Software\\KavrelReload</detect></item>";
  }
  return xml + "</checkitems>";
}

TEST(ConfigReloadTest, ReadersSeeNoListOrTheWholeListWhileItReloads) {
  Kavrel::Test::TempMachine machine;
  RegisterCheckKinds();
  SetFeatureSwitch(kSwitchEncryptedConfig, 0);
  SetFeatureSwitch(kSwitchConfigCache, 0);
  std::ofstream(machine.Machine().DriveC() / "list.xml", std::ios::binary) << ListXml();

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> fullReads{0};
  std::thread loader([&] {
    for (int round = 0; round < 100; ++round) EXPECT_EQ(LoadConfiguration(u"C:\\list.xml"), 0);
    done = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&, r] {
      // The last load leaves the whole list, so every reader ends having seen it.
      while (!done || fullReads == 0) {
        const std::shared_ptr<ConfigDocument> document = TheConfigDocument();
        const std::uint32_t count = document->GetItemCount();
        if (count != 0 && count != kItems) ++torn;
        for (std::uint32_t i = 0; i < count; ++i) {
          ConfigItem* item = document->GetItem(i);
          if (!item || item->GetAttribute("name") != "item" + std::to_string(i) || item->detects.size() != 1) ++torn;
        }
        if (count == kItems) {
          ++fullReads;
          if (document->GetDataValue("client_url") != "https://bank.example/") ++torn;
        }
        // A check of an item while the list is replaced.
        VARIANT answer;
        RunCheck(Variant::I4(r), true, &answer, false);
      }
    });
  }
  loader.join();
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(fullReads, 0);
  PublishConfigDocument(nullptr);
}

}  // namespace
}  // namespace Kavrel::Assistant
