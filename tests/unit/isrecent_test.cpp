// isrecent (util/isrecent.cpp): the 24-hour decision, on ages as filetimeage
// gives them from two FILETIMEs.
#include <gtest/gtest.h>

#include <cstdint>

#include "util/util.h"

namespace {

FILETIME fromticks(uint64_t t) {
  return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

// 2010-11-10 00:00 UTC, and a date near the end of what a FILETIME holds in
// a signed 64-bit count, where a double no longer tells one tick from the
// next: the age must still be exact there.
const uint64_t nows[] = {(1289347200ull + 11644473600ull) * 10000000ull, 0x7ff0000000000000ull};

TEST(isrecent, attwentyfourhours) {
  const uint64_t day = 864000000000ull;  // 86400 seconds
  const struct {
    int64_t before;  // ticks from the last write to now; negative: in the future
    bool recent;
  } cases[] = {
      {static_cast<int64_t>(day), false},      // exactly 24 hours
      {static_cast<int64_t>(day) - 1, true},   // one tick less
      {static_cast<int64_t>(day) + 1, false},  // one tick more
      {static_cast<int64_t>(2 * day), false},  // two days
      {0, true},                               // written this instant
      {-1, true},                              // one tick ahead of the clock
      {-36000000000ll, true},                  // an hour in the future
  };
  for (uint64_t now : nows) {
    for (const auto& c : cases) {
      const double age = filetimeage(fromticks(now - c.before), fromticks(now));
      EXPECT_EQ(isrecent(age), c.recent) << c.before << " ticks before " << now;
    }
  }
}

TEST(isrecent, unreadabletimeisrecent) {
  // fileage gives exactly -1 when the time cannot be read.
  EXPECT_TRUE(isrecent(-1.0));
}

}  // namespace
