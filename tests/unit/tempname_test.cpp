// The temporary files' names and the rule by which a run removes one that a
// killed run left (platform/tempname.cpp), which both platforms share.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/tempname.h"

namespace {

// The name of a run's n-th temporary file, byte for byte as every version
// has written it: folders may hold such files from earlier runs.
TEST(tempfilename, format) {
  EXPECT_EQ(tempfilename(1234, 1), ".kestrow-tmp-1234-1");
  EXPECT_EQ(tempfilename(4294967295u, 4294967295u), ".kestrow-tmp-4294967295-4294967295");
  EXPECT_EQ(tempfilename(4294967295u, 4294967295u).size(), tempfilenamemax);
  EXPECT_EQ(tempfilename(7, 0), ".kestrow-tmp-7-0");
  EXPECT_EQ(std::string(tempfileprefix), ".kestrow-tmp-");
  uint32_t pid = 0;
  EXPECT_TRUE(tempfilepid(tempfilename(99, 3).c_str(), &pid));
  EXPECT_EQ(pid, 99u);
}

// Only the names a run gives, .kestrow-tmp-<pid>-<n> in decimal, carry a
// process id; anything more, less or else is some other file.
TEST(tempfilepid, onlythenamesarungives) {
  const struct {
    std::string name;
    bool ours;
    uint32_t pid;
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
      {".kestrow-tmp-12--1", false, 0},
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
    uint32_t pid = 0;
    EXPECT_EQ(tempfilepid(c.name.c_str(), &pid), c.ours) << c.name;
    if (c.ours) {
      EXPECT_EQ(pid, c.pid) << c.name;
    }
  }
}

// A file of a process that is gone goes at once, whatever its age: nobody
// will finish it. One whose id is in use goes only once it is more than 24
// hours old, so that a run still at work keeps its file.
TEST(staletempfile, rule) {
  const uint64_t s = 10000000, now = 13000000000ull * s, day = 86400 * s;
  EXPECT_EQ(tempfilemaxage, day);
  const struct {
    bool inuse;
    uint64_t newest;
    bool removed;
  } cases[] = {
      {false, now, true},
      {false, now - 60 * s, true},
      {false, now - 2 * day, true},
      {false, now + day, true},
      {true, now, false},
      {true, now - 60 * s, false},
      {true, now - day + s, false},
      {true, now - day, false},
      {true, now - day - 1, true},
      {true, now - day - s, true},
      {true, now - 2 * day, true},
      {true, now - 30 * day, true},
      {true, 0, true},
      {true, now + 3600 * s, false},
      {true, now + 2 * day, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(staletempfile(c.inuse, c.newest, now), c.removed)
        << "in use " << c.inuse << ", made " << (static_cast<double>(now) - c.newest) / s
        << " s ago";
  }
}

}  // namespace
