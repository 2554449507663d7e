// A stand-in for the vendor's add-on module: it records, in the file named by
// KAVREL_TEST_ADDON_RECORD, when it is loaded and freed and which of its browser-reset
// functions are called, in order.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Record(const std::string& line) {
  const char* file = std::getenv("KAVREL_TEST_ADDON_RECORD");
  if (!file) return;
  if (FILE* out = std::fopen(file, "a")) {
    std::fprintf(out, "%s\n", line.c_str());
    std::fclose(out);
  }
}

// The URL as ASCII is enough for the tests.
std::string Narrow(const char16_t* url) {
  std::string text;
  for (; url && *url; ++url) text += static_cast<char>(*url);
  return text;
}

__attribute__((constructor)) void Loaded() { Record("loaded"); }
__attribute__((destructor)) void Freed() { Record("freed"); }

}  // namespace

extern "C" {
__attribute__((visibility("default"))) int ResetChromeHook() {
  Record("reset chrome");
  return 0;
}
__attribute__((visibility("default"))) int SetChromeTrustUrlHook(const char16_t* url) {
  Record("chrome trusts " + Narrow(url));
  return 0;
}
__attribute__((visibility("default"))) int ResetFirefoxHook() {
  Record("reset firefox");
  return 0;
}
__attribute__((visibility("default"))) int SetFirefoxTrustUrlHook(const char16_t* url) {
  Record("firefox trusts " + Narrow(url));
  return 0;
}
}
