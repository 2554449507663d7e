// What the USB walk costs over reading the same sysfs files: EnumUsbDeviceIds on a
// made-up tree of 64 devices (four root hubs, four hubs on each, four devices on each
// hub), next to `cat` of every attribute file of the tree in one process, and next to
// reading those files in this process. Prints the ratio to cat (goal: at most 2).
//
// The tree lives in a temporary folder (removed afterwards); usual Google Benchmark flags.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/UsbFixture.h"
#include "system/UsbDevices.h"

namespace {

std::vector<std::string> g_files;
std::string g_catCommand;

void BuildTree(Kavrel::Test::UsbFixture& usb) {
  for (unsigned bus = 1; bus <= 4; ++bus) {
    usb.AddRootHub(bus, 4);
    for (unsigned port = 1; port <= 4; ++port) {
      const std::string hub = std::to_string(bus) + "-" + std::to_string(port);
      usb.AddHub(hub, 4);
      for (unsigned device = 1; device <= 4; ++device) {
        usb.AddDevice(hub + "." + std::to_string(device), 0x4b46, static_cast<std::uint16_t>(bus * 100 + device));
      }
    }
  }
  for (const auto& device : std::filesystem::directory_iterator(usb.Devices())) {
    for (const char* name : {"idVendor", "idProduct", "bDeviceClass", "maxchild"}) {
      g_files.push_back((device.path() / name).string());
    }
  }
  g_catCommand = "cat";
  for (const std::string& file : g_files) g_catCommand += " '" + file + "'";
  g_catCommand += " >/dev/null";
}

void BM_EnumUsbDeviceIds(benchmark::State& state) {
  for (auto _ : state) {
    const auto ids = Kavrel::System::EnumUsbDeviceIds();
    if (ids.size() != 64) state.SkipWithError("the walk did not find 64 devices");
    benchmark::DoNotOptimize(ids.data());
  }
}
BENCHMARK(BM_EnumUsbDeviceIds)->Unit(benchmark::kMicrosecond);

void BM_CatSameFiles(benchmark::State& state) {
  for (auto _ : state) {
    if (std::system(g_catCommand.c_str()) != 0) state.SkipWithError("cat failed");
  }
}
BENCHMARK(BM_CatSameFiles)->Unit(benchmark::kMicrosecond);

void BM_ReadSameFilesInProcess(benchmark::State& state) {
  char buffer[64];
  for (auto _ : state) {
    for (const std::string& file : g_files) {
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      benchmark::DoNotOptimize(::read(fd, buffer, sizeof buffer));
      ::close(fd);
    }
  }
}
BENCHMARK(BM_ReadSameFilesInProcess)->Unit(benchmark::kMicrosecond);

// Keeps the mean time per iteration of each benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  Kavrel::Test::UsbFixture usb;
  BuildTree(usb);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double walk = reporter.times["BM_EnumUsbDeviceIds"];
  const double cat = reporter.times["BM_CatSameFiles"];
  const double reads = reporter.times["BM_ReadSameFilesInProcess"];
  if (walk > 0 && cat > 0) {
    std::printf("walk / cat of the same %zu files: %.2f (goal: at most 2); walk / in-process reads: %.2f\n",
                g_files.size(), walk / cat, reads > 0 ? walk / reads : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
