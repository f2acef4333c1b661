// The UTC clock and its conversion to FILETIME, on both sides of the platform
// layer: our POSIX clock (platform/posix/time.cpp), and in the Windows build
// the Win32 clock itself. The program relies on the two agreeing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "platform/platform.h"

namespace {

FILETIME fromticks(uint64_t t) {
  return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

bool same(FILETIME a, FILETIME b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

TEST(time, systemtimeconversion) {
  const struct {
    SYSTEMTIME st;
    uint64_t ticks;
  } cases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},
      {{2000, 3, 3, 1, 12, 34, 56, 789}, (951914096ull + 11644473600ull) * 10000000ull + 7890000},
      {{2010, 11, 3, 10, 0, 0, 0, 0}, (1289347200ull + 11644473600ull) * 10000000ull},
      {{2024, 2, 4, 29, 23, 59, 59, 999}, (1709251199ull + 11644473600ull) * 10000000ull + 9990000},
  };
  for (const auto& c : cases) {
    FILETIME out{1, 1};
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &out)) << c.st.wYear;
    EXPECT_TRUE(same(out, fromticks(c.ticks)))
        << c.st.wYear << "-" << c.st.wMonth << "-" << c.st.wDay;
  }
#ifndef _WIN32
  // Our own conversion refuses a day the month lacks, as Windows does. Wine's
  // accepts it, so the Windows build, which tests under Wine, leaves it out.
  SYSTEMTIME bad = {2023, 2, 0, 29, 0, 0, 0, 0};
  FILETIME out;
  EXPECT_FALSE(SystemTimeToFileTime(&bad, &out)) << "2023 has no 29 February";
#endif
}

// The clock is UTC and agrees with the C library's.
TEST(time, clockisutc) {
  SYSTEMTIME st;
  GetSystemTime(&st);
  FILETIME now;
  ASSERT_TRUE(SystemTimeToFileTime(&st, &now));
  const auto sys = std::chrono::system_clock::now().time_since_epoch();
  const int64_t unixticks = std::chrono::duration_cast<std::chrono::microseconds>(sys).count() * 10;
  const int64_t ours =
      static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) -
      116444736000000000ll;
  EXPECT_LT(std::llabs(ours - unixticks), 50000000ll) << "more than 5 s apart";
}

}  // namespace
