/*
 * Fills Windows SYSTEMTIME structures from the host's realtime clock. Both public functions read
 * the same clock and split the seconds into calendar fields, local or UTC, then share one
 * converter for the field offsets and milliseconds.
 */
#include <time.h>

#include "platform/kernel/Time.h"

namespace Kavrel::Platform {
namespace {

// struct tm counts months from 0 and years from 1900, so tm_mon 0 becomes wMonth 1 here.
void Fill(const struct tm& t, long nanoseconds, SYSTEMTIME* out) {
  out->wYear = static_cast<WORD>(t.tm_year + 1900);
  out->wMonth = static_cast<WORD>(t.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(t.tm_wday);
  out->wDay = static_cast<WORD>(t.tm_mday);
  out->wHour = static_cast<WORD>(t.tm_hour);
  out->wMinute = static_cast<WORD>(t.tm_min);
  // A leap second (60) is folded into 59, as Windows never reports one.
  out->wSecond = static_cast<WORD>(t.tm_sec > 59 ? 59 : t.tm_sec);
  // Truncates rather than rounds: 999,999,999 ns gives 999 ms, so the field stays below 1000.
  out->wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}

}  // namespace

void GetLocalTime(SYSTEMTIME* time) {
  if (!time) return;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm parts {};
  localtime_r(&now.tv_sec, &parts);
  Fill(parts, now.tv_nsec, time);
}

void GetSystemTime(SYSTEMTIME* time) {
  if (!time) return;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm parts {};
  gmtime_r(&now.tv_sec, &parts);
  Fill(parts, now.tv_nsec, time);
}

}  // namespace Kavrel::Platform
