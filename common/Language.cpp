/*
 * Keeps the language index in an atomic so any thread can read or change it. Before loading a
 * string, it maps a base string id to the id in that language's string set.
 */
#include "common/Language.h"

#include <atomic>

#include "platform/resources/Resources.h"

namespace Kavrel {

namespace {
std::atomic<int> g_languageIndex{0};
}

int LanguageIndex() { return g_languageIndex.load(); }
void SetLanguageIndex(int index) { g_languageIndex.store(index); }

// For example, id 110 with index 3 becomes 150, while index 1 takes the default branch and stays
// 110.
Platform::UINT LocalizedStringId(Platform::UINT id) {
  switch (LanguageIndex()) {
    case 2:
      return id + 20;
    case 3:
      return id + 40;
    default:
      return id;
  }
}

Platform::WString LoadLocalizedString(Platform::UINT id) {
  return Platform::LoadStringText(Platform::GetModuleHandleW(nullptr), LocalizedStringId(id));
}

}  // namespace Kavrel
