// The clock as Windows reports it: calendar time broken into SYSTEMTIME fields.
#pragma once

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

// The current local time (the host's time zone) and the current UTC time.
void GetLocalTime(SYSTEMTIME* time);
void GetSystemTime(SYSTEMTIME* time);

}  // namespace Kavrel::Platform
