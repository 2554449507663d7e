// What one of the page's check steps costs: RunCheck of an item whose detect entries are
// registry values and a file, and of a named registry category, on a temporary machine
// root (removed afterwards). The page waits 300 ms between its steps, so a step well
// below that keeps the check screen moving at the page's pace.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/Variant.h"
#include "engine/CheckKinds.h"
#include "engine/ConfigDocument.h"
#include "engine/Executor.h"
#include "engine/ProgressObserver.h"
#include "platform/kernel/MachineRoot.h"
#include "platform/kernel/Text.h"
#include "platform/registry/RegistryValues.h"

namespace {
using namespace Kavrel;
using namespace Kavrel::Assistant;

constexpr int kCategoryEntries = 50;

std::filesystem::path g_root;

bool Prepare() {
  char dir[] = "/tmp/kavrel-bench-XXXXXX";
  if (!mkdtemp(dir)) return false;
  g_root = dir;
  auto machine = Platform::MachineRoot::Open(g_root, Platform::WindowsArch::X64);
  Platform::SetMachine(machine);

  std::filesystem::create_directories(machine->DriveC() / "Client");
  std::ofstream(machine->DriveC() / "Client/client.exe") << "client";

  std::string xml = "<checkitems><config type=\"registry\">";
  for (int i = 0; i < kCategoryEntries; ++i) {
    const std::string name = "V" + std::to_string(i);
    Platform::RegWriteDword(Platform::HKEY_CURRENT_USER, u"Software\\Bench", Platform::Utf8ToUtf16(name), 1);
    xml += "<entry type=\"reg_dword\" name=\"" + name + "\" value=\"1\">HKCU\\Software\\Bench</entry>";
  }
  xml += "</config><item name=\"client\">";
  for (int i = 0; i < 3; ++i)
    xml += "<detect dtype=\"registry\" type=\"reg_dword\" name=\"V" + std::to_string(i) +
           "\" value=\"1\">HKCU\\Software\\Bench</detect>";
  xml += "<detect dtype=\"file\">C:\\Client\\client.exe</detect></item></checkitems>";
  auto document = std::make_shared<ConfigDocument>();
  if (!document->ParseConfiguration(xml)) return false;
  PublishConfigDocument(std::move(document));
  return true;
}

void BM_CheckItem(benchmark::State& state) {
  const VARIANT index = Variant::I4(0);
  for (auto _ : state) {
    VARIANT result;
    RunCheck(index, true, &result, false);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_CheckItem)->Unit(benchmark::kMicrosecond);

void BM_CheckRegistryCategory(benchmark::State& state) {
  const VARIANT name = Variant::Bstr(u"registry");
  for (auto _ : state) {
    VARIANT result;
    RunCheck(name, true, &result, false);
    benchmark::DoNotOptimize(result);
  }
  state.counters["entries"] = kCategoryEntries;
}
BENCHMARK(BM_CheckRegistryCategory)->Unit(benchmark::kMicrosecond);

void BM_ProgressRecord(benchmark::State& state) {
  Network::DownloadProgress record;
  record.ok = true;
  std::int32_t percent = 0;
  for (auto _ : state) {
    record.percent = percent;
    percent = (percent + 1) % 100;
    benchmark::DoNotOptimize(RepairProgressObserver(&record));
  }
}
BENCHMARK(BM_ProgressRecord);

}  // namespace

int main(int argc, char** argv) {
  RegisterCheckKinds();
  if (!Prepare()) {
    std::fprintf(stderr, "cannot prepare the machine root\n");
    return 1;
  }
  // What is measured must be a real pass through the kinds, not an early failure.
  for (const VARIANT& argument : {Variant::I4(0), Variant::Bstr(u"registry")}) {
    VARIANT result;
    RunCheck(argument, true, &result, false);
    std::fprintf(stderr, "%s\n", Platform::Utf16ToUtf8(result.bstrVal).c_str());
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PublishConfigDocument(nullptr);
  Platform::SetMachine(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
  return 0;
}
