// The names and the rule by which a Windows run removes the temporary files
// that killed runs left (platform/win32/sweep.cpp).
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/sweep.h"

namespace {

// Only the names a run gives, .kestrow-tmp-<pid>-<n> in decimal, carry a
// process id; anything more, less or else is some other file.
TEST(tempfilepid, onlythenamesarungives) {
  const struct {
    std::string name;
    bool ours;
    DWORD pid;
  } cases[] = {
      {".kestrow-tmp-1234-1", true, 1234},
      {".kestrow-tmp-8-4294967295", true, 8},
      {".kestrow-tmp-4294967292-17", true, 4294967292u},
      {".kestrow-tmp-4294967296-1", false, 0},
      {".kestrow-tmp-12-4294967296", false, 0},
      {".kestrow-tmp-0-1", false, 0},
      {".kestrow-tmp-1234", false, 0},
      {".kestrow-tmp-1234-", false, 0},
      {".kestrow-tmp--1", false, 0},
      {".kestrow-tmp-1234-1.keep", false, 0},
      {".kestrow-tmp-1234-1 ", false, 0},
      {".kestrow-tmp- 1234-1", false, 0},
      {".kestrow-tmp-+1234-1", false, 0},
      {".kestrow-tmp-12a4-1", false, 0},
      {".kestrow-tmp-1234-1-2", false, 0},
      {"kestrow-tmp-1234-1", false, 0},
      {".KESTROW-TMP-1234-1", false, 0},
      {"x.kestrow-tmp-1234-1", false, 0},
      {"plan.20101110.txt", false, 0},
  };
  for (const auto& c : cases) {
    DWORD pid = 0;
    EXPECT_EQ(tempfilepid(c.name.c_str(), &pid), c.ours) << c.name;
    if (c.ours) {
      EXPECT_EQ(pid, c.pid) << c.name;
    }
  }
}

// A file of a process that is gone goes at once; one whose id is in use goes
// only once it is more than 24 hours old, so that a run still at work keeps
// its file.
TEST(staletempfile, rule) {
  const uint64_t s = 10000000, now = 13000000000ull * s, day = 86400 * s;
  const struct {
    bool inuse;
    uint64_t newest;
    bool removed;
  } cases[] = {
      {false, now, true},           {false, now - 60 * s, true}, {false, now + day, true},
      {true, now, false},           {true, now - 60 * s, false}, {true, now - day, false},
      {true, now - day - 1, true},  {true, now - 2 * day, true}, {true, 0, true},
      {true, now + 2 * day, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(staletempfile(c.inuse, c.newest, now), c.removed)
        << "in use " << c.inuse << ", made " << (static_cast<double>(now) - c.newest) / s
        << " s ago";
  }
}

}  // namespace
