/*
 * Routes debug text to one process-wide sink under a mutex. With no sink attached, the text goes
 * to standard error only when KAVREL_DEBUG_OUTPUT is exactly "1".
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/kernel/DebugOutput.h"
#include "platform/kernel/Text.h"

namespace Kavrel::Platform {
namespace {

std::mutex& SinkLock() {
  // Allocated once and never freed, so the lock and sink outlive static destruction and stay
  // usable for late output.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

DebugOutputSink& Sink() {
  static DebugOutputSink* sink = new DebugOutputSink;
  return *sink;
}

void Emit(std::string_view text) {
  std::lock_guard<std::mutex> guard(SinkLock());
  // An attached sink takes precedence over standard error.
  if (Sink()) {
    Sink()(text);
    return;
  }
  // Read on every call, so changing the variable takes effect at once.
  const char* toStderr = std::getenv("KAVREL_DEBUG_OUTPUT");
  if (toStderr && std::strcmp(toStderr, "1") == 0) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
}

}  // namespace

void OutputDebugStringA(const char* text) {
  if (text) Emit(text);
}

void OutputDebugStringW(const WCHAR* text) {
  if (text) Emit(Utf16ToUtf8(text));
}

void SetDebugOutputSink(DebugOutputSink sink) {
  std::lock_guard<std::mutex> guard(SinkLock());
  Sink() = std::move(sink);
}

}  // namespace Kavrel::Platform
