// The UTC clock and the conversions between POSIX time and FILETIME. Only UTC
// is used: gmtime_r never consults TZ.
#include <cstdint>
#include <ctime>

#include "platform/posix/time.h"

namespace {

// Seconds from 1601-01-01 (the FILETIME epoch) to 1970-01-01 (the POSIX one).
constexpr int64_t epochdelta = 11644473600;
constexpr int64_t tickspersecond = 10000000;

// Days from 1970-01-01 to the given proleptic Gregorian date.
int64_t daysfromcivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool isleap(unsigned y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned daysinmonth(unsigned y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isleap(y) ? 29 : days[m - 1];
}

}  // namespace

bool filetimefromtimespec(const struct timespec& ts, FILETIME* ft) {
  const int64_t sec = static_cast<int64_t>(ts.tv_sec);
  // Beyond these bounds the tick count would fall below 0 or overflow.
  if (sec < -epochdelta || sec > INT64_MAX / tickspersecond - epochdelta - 1)
    return false;
  const uint64_t ticks =
      static_cast<uint64_t>(sec + epochdelta) * tickspersecond + ts.tv_nsec / 100;
  ft->dwLowDateTime = static_cast<DWORD>(ticks);
  ft->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return true;
}

void GetSystemTime(SYSTEMTIME* st) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm tm;
  gmtime_r(&now.tv_sec, &tm);
  systemtimefromtm(tm, static_cast<WORD>(now.tv_nsec / 1000000), st);
}

void systemtimefromtm(const struct tm& tm, WORD milliseconds, SYSTEMTIME* st) {
  st->wYear = static_cast<WORD>(tm.tm_year + 1900);
  st->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st->wDay = static_cast<WORD>(tm.tm_mday);
  st->wHour = static_cast<WORD>(tm.tm_hour);
  st->wMinute = static_cast<WORD>(tm.tm_min);
  st->wSecond = static_cast<WORD>(tm.tm_sec);
  st->wMilliseconds = milliseconds;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
  // Win32 takes years 1601 to 30827 and ignores wDayOfWeek.
  if (st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
      st->wDay > daysinmonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 ||
      st->wSecond > 59 || st->wMilliseconds > 999) {
    return FALSE;
  }
  const int64_t days = daysfromcivil(st->wYear, st->wMonth, st->wDay) + epochdelta / 86400;
  const uint64_t seconds =
      static_cast<uint64_t>(days) * 86400 + st->wHour * 3600u + st->wMinute * 60u + st->wSecond;
  const uint64_t ticks = seconds * tickspersecond + st->wMilliseconds * 10000u;
  ft->dwLowDateTime = static_cast<DWORD>(ticks);
  ft->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return TRUE;
}
