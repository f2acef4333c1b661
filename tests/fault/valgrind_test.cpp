// One end-to-end run under valgrind that goes through every kind of line:
// no memory error, no leak of any kind, and no descriptor left open at exit.
// A build with the sanitizers cannot run under valgrind; it has them instead.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "tests/fault/harness.h"

namespace fault {
namespace {

// Walks PATH by hand and returns the first entry that holds an executable valgrind, or an empty
// string, on which the test skips. An unset PATH is read as "/usr/bin:/bin".
std::string findvalgrind() {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The last entry sets end to the length, so start moves one past it and the loop ends: for
  // "/usr/bin:/bin", 13 characters long, start goes 0, 9, 14.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos)
      end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/valgrind";
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return "";
}

class undervalgrind : public programdir {};

TEST_F(undervalgrind, noerrors_noleaks_nodescriptors) {
  if (FAULT_SANITIZED)
    GTEST_SKIP() << "a sanitizer build does not run under valgrind";
  const std::string valgrind = findvalgrind();
  if (valgrind.empty())
    GTEST_SKIP() << "valgrind is not installed (apt-get install valgrind)";

  const fs::path recent = make("n/plan.txt", "plan", 60);
  make("n/memo.txt", "memo", 60);
  make("n/old.txt", "old", 3 * 86400);
  const fs::path blocked = make("b/blocked.txt", "blocked", 60);
  const fs::path fifo = src / "n" / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  fs::create_directories(prog / "rel");
  writefile(prog / "rel" / "r.txt", "relative");
  setage(prog / "rel" / "r.txt", 60);
  const std::string n = (src / "n").string();
  // The separators are mixed on purpose: CR LF, LF, a lone CR, a NUL and an empty line. The NUL is
  // built as a one-character string because a literal would end at it. plan.txt is reached by
  // several of the lines, yet must yield one snapshot.
  list(recent.string() + "\r\n" + n + "/*.txt\n" + n + "/none*\n" + n + "\n" + fifo.string() +
       "\n" + (src / "missing.txt").string() + "\n" + std::string(300000, 'x') + "\n" +
       blocked.string() + "\r" + "rel/r.txt" + std::string(1, '\0') + "../../" +
       recent.relative_path().string() + "\n\n" + src.string() + "/*/plan.txt");
  // A folder with something in it takes the name of blocked.txt's snapshot, so that copy cannot be
  // put in place and the expected status is 2.
  fs::create_directories(snap(blocked, utcdate()) / "in-the-way");

  int clean = 0;
  // Nothing is cleared between the passes, so the second meets the snapshots the first one left.
  for (const char* pass : {"first run", "same-day run that replaces"}) {
    // valgrind reports on standard error, where kestrow itself writes
    // nothing.
    runoptions o;
    // Status 99 keeps valgrind's verdict apart from the program's own 2. Counting all leak kinds
    // as errors makes even memory still reachable at exit fail the run.
    o.wrapper = {valgrind,
                 "--error-exitcode=99",
                 "--leak-check=full",
                 "--show-leak-kinds=all",
                 "--errors-for-leak-kinds=all",
                 "--track-fds=yes"};
    o.timeout = 120;
    result r = run(o);
    const std::string report = r.err;
    EXPECT_EQ(r.status, 2) << pass << ": status 99 is valgrind's own\n" << report;
    EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << pass << "\n" << report;
    EXPECT_NE(report.find("All heap blocks were freed -- no leaks are possible"), std::string::npos)
        << pass << "\n"
        << report;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(report, m, std::regex("FILE DESCRIPTORS: (\\d+) open")))
        << report;
    EXPECT_EQ(m[1], "3") << pass << ": only standard input, output and error stay open\n" << report;
    EXPECT_EQ(readfile(snap(recent, r.date)), "plan") << pass;
    EXPECT_EQ(readfile(prog / "files" / "rel" / ("r." + r.date + ".txt")), "relative") << pass;
    // The three are plan.txt, memo.txt and r.txt. old.txt is three days old, and blocked.txt has a
    // folder in its way.
    EXPECT_EQ(snapshotfiles().size(), 3u) << pass;
    // A failed EXPECT does not stop the loop, so the conditions are tested again here to count
    // just the passes that met them.
    if (r.status == 2 && report.find("ERROR SUMMARY: 0 errors") != std::string::npos &&
        report.find("no leaks are possible") != std::string::npos && m[1] == "3")
      ++clean;
  }
  figure("valgrind runs without errors, leaks or open descriptors", clean);
}

}  // namespace
}  // namespace fault
