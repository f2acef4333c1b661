#include <cstdint>

#include "util/util.h"

namespace {

uint64_t ticks(FILETIME t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

FILETIME currenttime() {
  SYSTEMTIME st;
  GetSystemTime(&st);
  FILETIME now = FILETIME_none;
  SystemTimeToFileTime(&st, &now);
  return now;
}

}  // namespace

double filetimeage(FILETIME mod, FILETIME now) {
  // The difference is taken exactly in 64-bit integers and divided once, so
  // the one rounding cannot carry an age across the 86400-second threshold.
  const uint64_t a = ticks(now), b = ticks(mod);
  const double diff = a >= b ? static_cast<double>(a - b) : -static_cast<double>(b - a);
  return diff / 1e7;
}

double fileage(HANDLE search, const char* filename) {
  FILETIME mod = filemodified(search, filename);
  if (mod == FILETIME_none)
    return -1.0;
  return filetimeage(mod, currenttime());
}

bool isrecentfile(HANDLE search, const char* filename, FILETIME* now) {
  const FILETIME mod = filemodified(search, filename);
  if (mod == FILETIME_none)
    return isrecent(-1.0);
  // The clock only moves on: a file that was 24 hours old at the earlier
  // reading is older still, whatever the clock says now. So only a file that
  // looks recent by that reading, or one met before any reading, costs a
  // look at the clock, and its answer then comes from the time of its own
  // check, as fileage gives it.
  if (*now != FILETIME_none && !isrecent(filetimeage(mod, *now)))
    return false;
  *now = currenttime();
  return isrecent(filetimeage(mod, *now));
}
