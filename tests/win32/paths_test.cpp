// Snapshot paths of Windows paths: the drive is dropped, both slashes
// separate, "." and ".." are resolved by name, and the result is written with
// backslashes under files\.
#include <gtest/gtest.h>

#include <string>

#include "kestrow/snapshotpath.h"
#include "util/util.h"

namespace {

// SYSTEMTIME puts the day of the week before the day of the month, so 3 is Wednesday and 10 is the
// day: 10 November 2010 at 12:00, which the expected names below carry as 20101110.
const SYSTEMTIME day = {2010, 11, 3, 10, 12, 0, 0, 0};

// The name takes the place of whatever follows the line's last slash or, without one, its drive
// colon, and the rest stays as written, mixed slashes included. So "c:*.txt" gives "c:plan.txt"
// with no slash added, since "c:\plan.txt" would mean the root instead of the drive's current
// folder.
TEST(windowspaths, fullpathisdirectorypartandname) {
  const struct {
    const char* line;
    const char* name;
    const char* full;
  } cases[] = {
      {R"(c:\work\notes\*.txt)", "plan.txt", R"(c:\work\notes\plan.txt)"},
      {R"(c:\work\notes\pl*.txt)", "plan.txt", R"(c:\work\notes\plan.txt)"},
      {R"(c:\work\notes\pla?.txt)", "plan.txt", R"(c:\work\notes\plan.txt)"},
      {R"(C:\WORK\NOTES\PLAN.TXT)", "plan.txt", R"(C:\WORK\NOTES\plan.txt)"},
      {"c:/work/notes/*.txt", "plan.txt", "c:/work/notes/plan.txt"},
      {R"(c:\work/notes\*)", "plan.txt", R"(c:\work/notes\plan.txt)"},
      {R"(\\host\share\*.txt)", "plan.txt", R"(\\host\share\plan.txt)"},
      {"c:*.txt", "plan.txt", "c:plan.txt"},
      {"c:plan.txt", "plan.txt", "c:plan.txt"},
      {"*.txt", "plan.txt", "plan.txt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fullpath(c.line, c.name), c.full) << c.line;
}

// The date goes before the last dot of the last name only: data.tar.gz becomes
// data.tar.20101110.gz, README in old.notes gets it at the end, and .profile becomes
// .20101110.profile. A ".." removes the name before it, a host included, and is dropped once none
// is left, so no path climbs out of files\.
TEST(windowspaths, snapshotpath) {
  const struct {
    const char* full;
    const char* to;
  } cases[] = {
      {R"(c:\work\notes\plan.txt)", R"(files\work\notes\plan.20101110.txt)"},
      {R"(q:\work\notes\plan.txt)", R"(files\work\notes\plan.20101110.txt)"},
      {R"(C:\Work\Notes\Plan.TXT)", R"(files\Work\Notes\Plan.20101110.TXT)"},
      // Forward and mixed slashes give backslashes, which createdirchain
      // follows.
      {"c:/work/notes/plan.txt", R"(files\work\notes\plan.20101110.txt)"},
      {R"(c:\work/notes\plan.txt)", R"(files\work\notes\plan.20101110.txt)"},
      {R"(\\host\share\notes\plan.txt)", R"(files\host\share\notes\plan.20101110.txt)"},
      {"//host/share/notes/plan.txt", R"(files\host\share\notes\plan.20101110.txt)"},
      {R"(\work\notes\plan.txt)", R"(files\work\notes\plan.20101110.txt)"},
      // A relative line keeps all its characters, with or without a drive.
      {R"(notes\plan.txt)", R"(files\notes\plan.20101110.txt)"},
      {R"(c:notes\plan.txt)", R"(files\notes\plan.20101110.txt)"},
      {"c:plan.txt", R"(files\plan.20101110.txt)"},
      {R"(c:\work\.\notes\\plan.txt)", R"(files\work\notes\plan.20101110.txt)"},
      {R"(c:\work\x\..\notes\plan.txt)", R"(files\work\notes\plan.20101110.txt)"},
      {R"(c:\..\..\windows\win.ini)", R"(files\windows\win.20101110.ini)"},
      {R"(\\host\..\..\share\plan.txt)", R"(files\share\plan.20101110.txt)"},
      {R"(..\..\plan.txt)", R"(files\plan.20101110.txt)"},
      {R"(c:\work\README)", R"(files\work\README.20101110)"},
      {R"(c:\work\old.notes\README)", R"(files\work\old.notes\README.20101110)"},
      {"c:/work/old.notes/README", R"(files\work\old.notes\README.20101110)"},
      {R"(c:\work\data.tar.gz)", R"(files\work\data.tar.20101110.gz)"},
      {R"(c:\work\.profile)", R"(files\work\.20101110.profile)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(snapshotpath(c.full, day), c.to) << c.full;
}

// In c:\a\..\. the ".." cancels a and the "." adds nothing, so no file name remains to put a date
// in.
TEST(windowspaths, nothingleftgivesnopath) {
  for (const char* full : {"", "c:", R"(c:\)", R"(\\)", R"(c:\..)", R"(c:.)", R"(\\host\..)",
                           R"(c:\a\..\.)", "c:/a/.."}) {
    EXPECT_EQ(relativepart(full), "") << full;
    EXPECT_EQ(snapshotpath(full, day), "") << full;
  }
}

}  // namespace
