/*
 * Checks how a listed name is joined to the folder part of its pattern, and how a full path
 * becomes a dated path under files/. The snapshot tests pass both input and expected path through
 * native, so one table serves either separator.
 */
#include <gtest/gtest.h>

#include <string>

#include "kestrow/snapshotpath.h"

namespace {

// The third field is the day of the week, so this is 10 November 2010, written 20101110.
const SYSTEMTIME day = {2010, 11, 3, 10, 12, 0, 0, 0};

// Writes the test's paths with the platform's separator.
std::string native(std::string s) {
  for (char& c : s) {
    if (c == '/')
      c = PATH_SEP;
  }
  return s;
}

// Only what follows the last separator is replaced: the star in the folder "/a*b" stays.
TEST(snapshotpath, fullpathisdirectorypartandname) {
  const struct {
    const char* line;
    const char* name;
    const char* full;
  } cases[] = {
      {"/work/notes/*.txt", "plan.txt", "/work/notes/plan.txt"},
      {"notes/pl*.txt", "plan.txt", "notes/plan.txt"},
      {"notes/pla?.txt", "plan.txt", "notes/plan.txt"},
      {"*", "plan.txt", "plan.txt"},
      {"/work/notes/plan.txt", "plan.txt", "/work/notes/plan.txt"},
      {"/a*b/x?", "xy", "/a*b/xy"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fullpath(c.line, c.name), c.full) << c.line;
}

// The date goes before the last dot of the name itself, or at its end when only a folder has a
// dot. ".." takes back the folder before it and is dropped at the top, so "a/../../b/../../c.d"
// leaves c.d.
TEST(snapshotpath, names) {
  const struct {
    const char* full;
    const char* to;
  } cases[] = {
      {"/home/ann/notes/plan.txt", "files/home/ann/notes/plan.20101110.txt"},
      {"notes/plan.txt", "files/notes/plan.20101110.txt"},
      {"plan.txt", "files/plan.20101110.txt"},
      {"/work/README", "files/work/README.20101110"},
      {"/work/old.notes/README", "files/work/old.notes/README.20101110"},
      {"/work/data.tar.gz", "files/work/data.tar.20101110.gz"},
      {"/work/.profile", "files/work/.20101110.profile"},
      {"/work/plan.", "files/work/plan.20101110."},
      {"//host/share/plan.txt", "files/host/share/plan.20101110.txt"},
      {"/work/./notes//plan.txt", "files/work/notes/plan.20101110.txt"},
      {"/work/x/../notes/plan.txt", "files/work/notes/plan.20101110.txt"},
      {"../../../etc/passwd", "files/etc/passwd.20101110"},
      {"/../..//../x.y", "files/x.20101110.y"},
      {"a/../../b/../../c.d", "files/c.20101110.d"},
#ifndef _WIN32
      // ":" is an ordinary character on POSIX; Windows paths have a table of
      // their own (tests/win32/).
      {"c:/work/a:b.txt", "files/c:/work/a:b.20101110.txt"},
#endif
  };
  for (const auto& c : cases) {
    EXPECT_EQ(snapshotpath(native(c.full).c_str(), day), native(c.to)) << c.full;
  }
}

// With no name left to date, the result is empty, not a bare "files".
TEST(snapshotpath, nothingleftgivesnopath) {
  for (const char* full : {"", "/", ".", "..", "a/..", "/./../.", "x/y/../.."}) {
    EXPECT_EQ(relativepart(native(full).c_str()), "") << full;
    EXPECT_EQ(snapshotpath(native(full).c_str(), day), "") << full;
  }
}

// Year 987, month 1 and day 2 are padded to four, two and two digits: 09870102.
TEST(snapshotpath, dateispadded) {
  const SYSTEMTIME early = {987, 1, 0, 2, 0, 0, 0, 0};
  EXPECT_EQ(snapshotpath(native("/a/b.c").c_str(), early), native("files/a/b.09870102.c"));
}

}  // namespace
