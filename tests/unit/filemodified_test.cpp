// filemodified and the FILETIME comparisons (util/filemodified.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "util/util.h"

namespace fs = std::filesystem;

namespace {

// Takes the high half first, so that calls read like the number they form; FILETIME itself stores
// the low half first, hence the swap in the initializer.
FILETIME ft(uint32_t high, uint32_t low) {
  return FILETIME{low, high};
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t ticks(FILETIME t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// The high halves decide and the low ones only break ties, both unsigned: a low half of 0x80000000
// must rank above 1, which a signed comparison would reverse.
TEST(filetime, comparisons) {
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

class filemodifiedtest : public ::testing::Test {
 protected:
  // The seed and test name can recur in a later run, so leftovers are removed before the directory
  // is made.
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("kestrow-modified-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// The time read is the file's last-write time: moving that time moves what is
// read by exactly as much, to the tick. Whole seconds, since the Windows C++
// library sets file times to the second only.
TEST_F(filemodifiedtest, followsthelastwritetime) {
  const fs::path p = dir / "plan.txt";
  std::ofstream(p) << "x";
  const auto t = fs::file_time_type::clock::now() - std::chrono::hours(30);
  fs::last_write_time(p, t);
  const FILETIME before = filemodified(INVALID_HANDLE_VALUE, p.string().c_str());
  fs::last_write_time(p, t + std::chrono::seconds(3601));
  const FILETIME after = filemodified(INVALID_HANDLE_VALUE, p.string().c_str());
  // Without these two checks, a pair of failed reads would reach the subtraction as a difference
  // of zero.
  ASSERT_TRUE(before != FILETIME_none);
  ASSERT_TRUE(after != FILETIME_none);
  // 3601 seconds times 10,000,000 ticks; this exceeds 32 bits, so the high half has to move too.
  EXPECT_EQ(ticks(after) - ticks(before), 36010000000ull);
}

TEST_F(filemodifiedtest, nothingtoreadgivesnone) {
  std::ofstream(dir / "file") << "x";
  for (const fs::path& p :
       {dir, dir / "missing", dir / "missing" / "below", dir / "file" / "below"})
    EXPECT_TRUE(filemodified(INVALID_HANDLE_VALUE, p.string().c_str()) == FILETIME_none) << p;
  // The same directory with a readable file, so that returning FILETIME_none for everything cannot
  // pass.
  EXPECT_TRUE(filemodified(INVALID_HANDLE_VALUE, (dir / "file").string().c_str()) != FILETIME_none);
}

}  // namespace
