#include <cstdint>

#include "util/util.h"

namespace {

uint64_t ticks(FILETIME t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

}  // namespace

double filetimeage(FILETIME mod, FILETIME now) {
  // The difference is taken exactly in 64-bit integers and divided once, so
  // the one rounding cannot carry an age across the 86400-second threshold.
  const uint64_t a = ticks(now), b = ticks(mod);
  const double diff = a >= b ? static_cast<double>(a - b) : -static_cast<double>(b - a);
  return diff / 1e7;
}

double fileage(const char* filename) {
  FILETIME mod = filemodified(filename);
  if (mod == FILETIME_none)
    return -1.0;
  SYSTEMTIME st;
  GetSystemTime(&st);
  FILETIME now = FILETIME_none;
  SystemTimeToFileTime(&st, &now);
  return filetimeage(mod, now);
}
