// A run that passes midnight UTC: each snapshot carries the date of the
// clock's reading made for it, so the files handled before midnight are
// dated with the old day and those after it with the new one. A run started
// late in the evening over a long list would otherwise date the morning's
// snapshots with the day before, beside the copies that day already has.
//
// The hook holds the clock a second before midnight and moves it to a second
// after at a chosen call of the run: the first call that concerns a given
// file of the list, so that every reading for that file and the files after
// it is of the new day, and every reading before it of the old one. The
// files' last writes lie a minute before midnight: recent by either reading.
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "tests/fault/harness.h"

namespace fault {
namespace {

class midnight : public tracedprogramdir {
 protected:
  void SetUp() override {
    tracedprogramdir::SetUp();
    struct tm tm = {};
    tm.tm_year = 2031 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    newday = static_cast<long long>(timegm(&tm));
    std::string lines;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
      const fs::path p = src / "m" / name;
      fs::create_directories(p.parent_path());
      writefile(p, std::string("content of ") + name);
      // A minute before midnight, by the run's clock.
      const struct timespec times[2] = {{static_cast<time_t>(newday - 60), 0},
                                        {static_cast<time_t>(newday - 60), 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
      files.push_back(p);
      lines += p.string() + "\n";
    }
    list(lines);
  }

  // Midnight UTC between 31 December 2030 and 1 January 2031, a change of
  // day, month and year at once.
  long long newday = 0;
  const std::string before = "20301231", after = "20310101";
  std::vector<fs::path> files;
};

TEST_F(midnight, latersnapshotscarrythenewday) {
  hook pinned;
  pinned.clock = newday;
  const std::vector<event> events = trace(pinned);
  // The first call that concerns each file: its line's search.
  std::vector<long> first(files.size(), 0);
  for (const event& e : events) {
    for (size_t i = 0; i < files.size(); ++i) {
      if (!first[i] && e.arg.find(files[i].string()) != std::string::npos)
        first[i] = e.seq;
    }
  }
  for (size_t i = 0; i < files.size(); ++i)
    ASSERT_GT(first[i], 0) << "the trace shows no call on " << files[i];

  // Midnight passes before the file of this index is handled; at the end,
  // it never does.
  int struck = 0;
  for (size_t k = 0; k <= files.size(); ++k) {
    const std::string what = k < files.size() ? "midnight before " + files[k].filename().string()
                                              : std::string("midnight after the last file");
    std::error_code ec;
    fs::remove_all(prog / "files", ec);
    hook h = pinned;
    h.log = (base / "scratch" / ("midnight-" + std::to_string(k) + ".log")).string();
    h.clockat = k < files.size() ? first[k] : 0;
    result r = run(withhook(h));
    EXPECT_EQ(r.status, 0) << what << ": " << r.err;
    EXPECT_EQ(r.out + r.err, "") << what;
    // Each file has exactly one snapshot, of the day its own reading said.
    std::set<std::string> want;
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string day = i < k ? before : after;
      want.insert(snap(files[i], day).lexically_relative(prog / "files").string());
      EXPECT_EQ(readfile(snap(files[i], day)), readfile(files[i]))
          << what << ": " << files[i] << " has no snapshot of " << day;
    }
    EXPECT_EQ(snapshotfiles(), want) << what;
    // The clock was read on the side of midnight each file needed.
    int old = 0, fresh = 0;
    for (long long t : clockreadings(h.log)) {
      old += t == newday - 1;
      fresh += t == newday + 1;
    }
    EXPECT_EQ(old > 0, k > 0) << what << ": " << old << " readings before midnight";
    EXPECT_EQ(fresh > 0, k < files.size()) << what << ": " << fresh << " readings after it";
    struck += old > 0 && fresh > 0;
  }
  figure("runs that passed midnight between two files", struck);
  EXPECT_EQ(struck, static_cast<int>(files.size()) - 1)
      << "the clock did not pass midnight within the runs";
}

}  // namespace
}  // namespace fault
