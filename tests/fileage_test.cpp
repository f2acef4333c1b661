// filetimeage and fileage (util/fileage.cpp).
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

FILETIME ft(uint32_t high, uint32_t low) {
  return FILETIME{low, high};
}

FILETIME fromticks(uint64_t t) {
  return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

// 86400 seconds exactly is not recent, one tick less is, whatever the two
// times are: the age is exact before it is rounded once.
TEST(filetimeage, ageatthreshold) {
  const uint64_t day = 864000000000ull;
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 100000; ++i) {
    // Times from 1601 up to about the year 30000.
    const uint64_t now = day + rng() % (0x7fffffffffffffffull / 8);
    EXPECT_EQ(filetimeage(fromticks(now - day), fromticks(now)), 86400.0);
    EXPECT_LT(filetimeage(fromticks(now - day + 1), fromticks(now)), 86400.0);
    EXPECT_GE(filetimeage(fromticks(now - day - 1), fromticks(now)), 86400.0);
  }
  // Across a carry of the low half, and a last write in the future.
  EXPECT_EQ(filetimeage(ft(1, 0xffffffffu), ft(2, 0)), 1e-7);
  EXPECT_EQ(filetimeage(ft(2, 0), ft(1, 0xffffffffu)), -1e-7);
  EXPECT_DOUBLE_EQ(filetimeage(fromticks(36000000000ull + day), fromticks(day)), -3600.0);
}

class fileagetest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("kestrow-age-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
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
  EXPECT_NEAR(fileage(make("hour-ago", seconds(-3600)).c_str()), 3600.0, 5.0);
  EXPECT_NEAR(fileage(make("two-days-ago", seconds(-2 * 86400)).c_str()), 172800.0, 5.0);
  EXPECT_NEAR(fileage(make("hour-ahead", seconds(3600)).c_str()), -3600.0, 5.0);
  EXPECT_EQ(fileage((dir / "missing").string().c_str()), -1.0);
  EXPECT_EQ(fileage(dir.string().c_str()), -1.0) << "a directory has no time to read";
}

}  // namespace
