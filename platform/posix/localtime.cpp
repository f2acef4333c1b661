// Local time, as the C library gives it by TZ and the system's zone files.
#include <ctime>

#include "platform/platform.h"
#include "platform/posix/time.h"

bool localtimeof(FILETIME utc, SYSTEMTIME* local) {
  // Ticks of 100 ns since 1601 to whole seconds since 1970, rounded down,
  // so that a time before 1970 keeps the second it lies in.
  const uint64_t ticks = (static_cast<uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
  const int64_t seconds = static_cast<int64_t>(ticks / 10000000) - 11644473600;
  const time_t t = static_cast<time_t>(seconds);
  if (static_cast<int64_t>(t) != seconds)
    return false;
  // localtime_r need not read TZ itself, as localtime does.
  tzset();
  struct tm tm;
  if (!localtime_r(&t, &tm))
    return false;
  systemtimefromtm(tm, static_cast<WORD>(ticks / 10000 % 1000), local);
  return true;
}
