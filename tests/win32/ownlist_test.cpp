// A list that lists itself. The run holds files.txt open while it reads it,
// and a file that is held open counts as recent on Windows; the run's own
// handle must not make the list look held, or the list would be copied on
// every run however old it is.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/win32/e2e.h"
#include "tests/win32/scratch.h"

namespace {

using namespace e2erun;

TEST_F(e2e, listnamesitself) {
  const std::string other = make("other.txt", "other", hour);
  const std::string listpath = prog + "\\files.txt";
  // Where the list's snapshot goes for each way of naming it: a line from
  // the program folder mirrors its relative name, any other the full path.
  const std::string progsnap = scratch::withoutdrive(prog).substr(1) + "\\files.{D}.txt";
  const struct {
    const char* how;
    std::string line, snapshot;  // under files\; {D} is the date
  } lines[] = {
      {"by its full path", listpath, progsnap},
      {"by a pattern over the program folder", prog + "\\*.txt", progsnap},
      {"by its name, from the program folder", "files.txt", "files.{D}.txt"},
  };
  const struct {
    const char* how;
    double age;
    bool copied;
  } ages[] = {
      {"written two days ago", 2 * day, false},
      {"written an hour ago", hour, true},
  };
  for (const auto& l : lines) {
    for (const auto& a : ages) {
      const std::string how = std::string(l.how) + ", " + a.how;
      scratch::removetree(files());
      list({l.line, other});
      ASSERT_TRUE(scratch::setage(listpath, a.age)) << how;
      const std::string bytes = readfile(listpath);
      result r = run();
      EXPECT_EQ(r.status, 0u) << how;
      std::vector<snapshotcopy> want = {{"{T}\\other.{D}.txt", "other"}};
      if (a.copied)
        want.push_back({l.snapshot, bytes});
      SCOPED_TRACE(how);
      expectcopies(want, r.date);
    }
  }
}

}  // namespace
