/*
 * Checks the time helpers on FILETIME values, which count 100-nanosecond ticks since 1601 in two
 * 32-bit halves. The first tests work on made-up values: comparison, age in seconds and conversion
 * from calendar fields, with ticks joined or split by two small builders. The clock test then ties
 * that conversion to the system clock, and the last test reads ages from real files in a folder
 * that its fixture makes and removes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "util/util.h"

namespace fs = std::filesystem;

namespace {

// Takes the high half first, so that cases read like one long number; the struct itself stores the
// low half first.
FILETIME ft(uint32_t high, uint32_t low) {
  return FILETIME{low, high};
}

// The first cast keeps the lower 32 bits, the shift brings down the upper ones.
FILETIME fromticks(uint64_t t) {
  return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

TEST(filetime, comparisons) {
  // Halves of 0x80000000 would expose a signed comparison. The pair (5,7) and (7,5) shows that the
  // high half decides: 5 is below 7, so the result is not "greater or equal" although the low half
  // is larger.
  const struct {
    FILETIME a, b;
    int eq, ge;
  } cases[] = {
      {ft(0, 0), ft(0, 0), 1, 1},           {ft(5, 7), ft(5, 7), 1, 1},
      {ft(5, 0x80000000u), ft(5, 1), 0, 1}, {ft(5, 1), ft(5, 0x80000000u), 0, 0},
      {ft(6, 0), ft(5, 0xffffffffu), 0, 1}, {ft(5, 0xffffffffu), ft(6, 0), 0, 0},
      {ft(0x80000000u, 0), ft(1, 0), 0, 1}, {ft(5, 7), ft(7, 5), 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.eq);
    EXPECT_EQ(c.a != c.b, !c.eq);
    EXPECT_EQ(c.a >= c.b, c.ge);
  }
  EXPECT_EQ(FILETIME_none == FILETIME_none, 1);
  EXPECT_EQ(FILETIME_none != FILETIME_none, 0);
  EXPECT_EQ(FILETIME_none.dwLowDateTime, 0u);
  EXPECT_EQ(FILETIME_none.dwHighDateTime, 0u);
}

// 86400 seconds exactly is not recent, one tick less is, whatever the two
// times are: the age is exact before it is rounded once.
TEST(filetime, ageatthreshold) {
  // 86400 seconds times 10,000,000 ticks per second.
  const uint64_t day = 864000000000ull;
  // The fixed seed gives the same times on every run, so a failure can be repeated.
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 100000; ++i) {
    // Times from 1601 up to about the year 30000.
    const uint64_t now = day + rng() % (0x7fffffffffffffffull / 8);
    // Near 2^60 ticks, neighbouring doubles lie 128 ticks apart, so turning each time into a
    // double before subtracting could lose the single tick tested below. Near 86400 they lie about
    // 1.5e-11 apart, which keeps a tick of 1e-7 visible.
    EXPECT_EQ(filetimeage(fromticks(now - day), fromticks(now)), 86400.0);
    EXPECT_LT(filetimeage(fromticks(now - day + 1), fromticks(now)), 86400.0);
    EXPECT_GE(filetimeage(fromticks(now - day - 1), fromticks(now)), 86400.0);
  }
  // Across a carry of the low half, and a last write in the future.
  EXPECT_EQ(filetimeage(ft(1, 0xffffffffu), ft(2, 0)), 1e-7);
  EXPECT_EQ(filetimeage(ft(2, 0), ft(1, 0xffffffffu)), -1e-7);
  EXPECT_DOUBLE_EQ(filetimeage(fromticks(36000000000ull + day), fromticks(day)), -3600.0);
}

TEST(filetime, systemtimeconversion) {
  // The third field of SYSTEMTIME is the day of the week, the fourth the day of the month: {2000,
  // 3, 3, 1, ...} is Wednesday, 1 March. Expected ticks are Unix seconds plus the 11644473600
  // seconds from 1601 to 1970, times 10,000,000; a millisecond adds 10,000, so 789 adds 7890000.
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
    // Starts from a value no case expects, so a conversion that succeeds without writing its
    // result is noticed, even for 1601, whose answer is zero.
    FILETIME out{1, 1};
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &out)) << c.st.wYear;
    EXPECT_TRUE(out == fromticks(c.ticks)) << c.st.wYear << "-" << c.st.wMonth << "-" << c.st.wDay;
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
TEST(filetime, clockisutc) {
  SYSTEMTIME st;
  GetSystemTime(&st);
  FILETIME now;
  ASSERT_TRUE(SystemTimeToFileTime(&st, &now));
  const auto sys = std::chrono::system_clock::now().time_since_epoch();
  const int64_t unixticks = std::chrono::duration_cast<std::chrono::microseconds>(sys).count() * 10;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // Subtracting the ticks of 1970 puts both clocks on the Unix epoch.
  const int64_t ours =
      static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) -
      116444736000000000ll;
  EXPECT_LT(std::llabs(ours - unixticks), 50000000ll) << "more than 5 s apart";
}

class fileagetest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("kestrow-age-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a run that ended before TearDown may have left under the same name.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Makes a file whose last write lies fromnow away from the present; a negative value is the
  // past. The temporary stream is closed at the end of its statement, before the time is set,
  // because a later flush would stamp the file with the current time.
  std::string make(const char* name, std::chrono::seconds fromnow) {
    fs::path p = dir / name;
    std::ofstream(p) << "x";
    fs::last_write_time(p, fs::file_time_type::clock::now() + fromnow);
    return p.string();
  }
  fs::path dir;
};

TEST_F(fileagetest, ages) {
  using std::chrono::seconds;
  // The age has the opposite sign of the offset, and 5 seconds are allowed for the time between
  // making the file and reading it.
  EXPECT_NEAR(fileage(make("hour-ago", seconds(-3600)).c_str()), 3600.0, 5.0);
  EXPECT_NEAR(fileage(make("two-days-ago", seconds(-2 * 86400)).c_str()), 172800.0, 5.0);
  EXPECT_NEAR(fileage(make("hour-ahead", seconds(3600)).c_str()), -3600.0, 5.0);
  EXPECT_EQ(fileage((dir / "missing").string().c_str()), -1.0);
  EXPECT_EQ(fileage(dir.string().c_str()), -1.0) << "a directory has no time to read";
  EXPECT_TRUE(filemodified(dir.string().c_str()) == FILETIME_none);
  EXPECT_TRUE(filemodified(make("now", seconds(0)).c_str()) != FILETIME_none);
}

}  // namespace
