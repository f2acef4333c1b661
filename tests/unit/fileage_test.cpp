// filetimeage, fileage and isrecentfile (util/fileage.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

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
  EXPECT_NEAR(fileage(INVALID_HANDLE_VALUE, make("hour-ago", seconds(-3600)).c_str()), 3600.0, 5.0);
  EXPECT_NEAR(fileage(INVALID_HANDLE_VALUE, make("two-days-ago", seconds(-2 * 86400)).c_str()),
              172800.0, 5.0);
  EXPECT_NEAR(fileage(INVALID_HANDLE_VALUE, make("hour-ahead", seconds(3600)).c_str()), -3600.0,
              5.0);
  EXPECT_EQ(fileage(INVALID_HANDLE_VALUE, (dir / "missing").string().c_str()), -1.0);
  EXPECT_EQ(fileage(INVALID_HANDLE_VALUE, dir.string().c_str()), -1.0)
      << "a directory has no time to read";
}

FILETIME clocknow() {
  SYSTEMTIME st;
  GetSystemTime(&st);
  FILETIME ft = FILETIME_none;
  SystemTimeToFileTime(&st, &ft);
  return ft;
}

uint64_t ticksof(FILETIME t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

constexpr int64_t tickspersecond = 10000000;

FILETIME shifted(FILETIME t, int64_t seconds) {
  return fromticks(ticksof(t) + static_cast<uint64_t>(seconds * tickspersecond));
}

// Whatever reading of the clock isrecentfile is handed (none yet, a fresh
// one, or one from two days before, as in a run that took that long), its
// answers are those of isrecent(fileage()).
TEST_F(fileagetest, isrecentfileanswersasfileage) {
  using std::chrono::seconds;
  const struct {
    const char* name;
    seconds fromnow;
    bool recent;
  } files[] = {
      {"hour-ago", seconds(-3600), true},
      {"a-minute-under-a-day", seconds(-86400 + 60), true},
      {"a-minute-over-a-day", seconds(-86400 - 60), false},
      {"two-days-ago", seconds(-2 * 86400), false},
      {"three-days-ago", seconds(-3 * 86400), false},
      {"hour-ahead", seconds(3600), true},
  };
  std::vector<std::pair<std::string, bool>> cases;
  for (const auto& f : files)
    cases.emplace_back(make(f.name, f.fromnow), f.recent);
  cases.emplace_back((dir / "missing").string(), true);
  cases.emplace_back(dir.string(), true);
  const struct {
    const char* name;
    FILETIME reading;
  } readings[] = {
      {"no reading yet", FILETIME_none},
      {"a fresh reading", clocknow()},
      {"a reading two days old", shifted(clocknow(), -2 * 86400)},
  };
  for (const auto& r : readings) {
    for (const auto& [path, recent] : cases) {
      FILETIME now = r.reading;
      EXPECT_EQ(isrecentfile(INVALID_HANDLE_VALUE, path.c_str(), &now), recent)
          << path << ", " << r.name;
      EXPECT_EQ(isrecent(fileage(INVALID_HANDLE_VALUE, path.c_str())), recent) << path;
    }
  }
}

// A file old by the reading it is handed is not recent without the clock
// being read: a reading ten days ahead makes a file of an hour ago old, and
// is kept. Any other answer reads the clock and keeps the new reading.
TEST_F(fileagetest, isrecentfilereadstheclockonlyforarecentanswer) {
  using std::chrono::seconds;
  const std::string hourago = make("hour-ago", seconds(-3600));
  const FILETIME ahead = shifted(clocknow(), 10 * 86400);
  FILETIME now = ahead;
  EXPECT_FALSE(isrecentfile(INVALID_HANDLE_VALUE, hourago.c_str(), &now));
  EXPECT_TRUE(now == ahead) << "the reading was replaced, so the clock was read";

  const FILETIME before = clocknow();
  now = FILETIME_none;
  EXPECT_TRUE(isrecentfile(INVALID_HANDLE_VALUE, hourago.c_str(), &now));
  const FILETIME after = clocknow();
  EXPECT_TRUE(now >= before && after >= now) << "the reading kept is not the clock's";

  // A reading from two days before shows the file of an hour ago as written
  // in the future; the clock is read, and the new reading kept.
  now = shifted(before, -2 * 86400);
  EXPECT_TRUE(isrecentfile(INVALID_HANDLE_VALUE, hourago.c_str(), &now));
  EXPECT_TRUE(now >= before && clocknow() >= now) << "the reading kept is not the clock's";
}

}  // namespace
