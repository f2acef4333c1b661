// A list of 100,000 lines under an open-files limit of 32: every recent file
// is copied, the last lines as well as the first, so no search or file
// handle stays open on any path through the run, failed copies included.
#include <sys/stat.h>

#include <algorithm>

#include "tests/fault/harness.h"

namespace fault {
namespace {

class handles : public programdir, public ::testing::WithParamInterface<bool> {};

TEST_P(handles, hundredthousandlinesunder32files) {
  const bool withfailures = GetParam();
  const int folders = 20, perfolder = 50, late = 100, lines = 100000;
  std::vector<fs::path> recent;
  auto name = [&](int d, int f) {
    char buf[64];
    snprintf(buf, sizeof buf, "d%02d/f%03d.txt", d, f);
    return std::string(buf);
  };
  for (int d = 0; d < folders; ++d) {
    for (int f = 0; f < perfolder; ++f)
      recent.push_back(make(name(d, f), name(d, f), 600));
    for (int f = 0; f < 5; ++f)
      make("d" + std::to_string(100 + d) + "/old" + std::to_string(f) + ".txt", "old", 3 * 86400);
  }
  for (int f = 0; f < late; ++f)
    recent.push_back(make("late/l" + std::to_string(f) + ".txt", "late " + std::to_string(f), 600));
  const fs::path fifo = src / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const fs::path blocked = make("blocked/x.txt", "blocked", 600);
  if (withfailures)
    fs::create_directories(snap(blocked, utcdate()) / "in-the-way");

  // Most lines cost a search and no copy; every recent file is copied twice
  // by name and once more by a pattern, and the blocked snapshot fails every
  // few hundred lines.
  std::string text;
  const std::string s = src.string() + "/";
  int k = 0;
  for (int i = 0; i < lines - late; ++i) {
    const int d = i % folders;
    if (i % 1000 == 500) {
      text += s + "d" + (d < 10 ? "0" : "") + std::to_string(d) + "/f00*.txt";  // 10 matches
    } else if (withfailures && i % 300 == 7) {
      text += blocked.string();
    } else if (i % 50 == 0) {
      text += s + name(k % folders, (k / folders) % perfolder);
      ++k;
    } else {
      switch (i % 8) {
        case 0:
          text += s + "d" + std::to_string(100 + d) + "/old" + std::to_string(i % 5) + ".txt";
          break;
        case 1:
          text += s + "missing/" + std::to_string(i);
          break;
        case 2:
          text += s + name(d, 0).substr(0, 4) + "none*.txt";
          break;
        case 3:
          text += fifo.string();
          break;
        case 4:
          text += s + name(d, 0).substr(0, 3);
          break;
        case 5:
          text += s + "d" + std::to_string(100 + d) + "/*.txt";  // old files only
          break;
        case 6:
          text += s + "nofolder/*.txt";
          break;
        default:
          text += s + "*/f000.txt";
          break;
      }
    }
    text += "\n";
  }
  for (int f = 0; f < late; ++f)
    text += s + "late/l" + std::to_string(f) + ".txt\n";
  list(text);

  runoptions o;
  o.nofile = 32;
  o.timeout = 240;
  const double start = now();
  result r = run(o);
  const double took = now() - start;
  EXPECT_EQ(r.status, withfailures ? 2 : 0) << r.err;
  int copied = 0;
  for (const fs::path& p : recent) {
    const std::string got = readfile(snap(p, r.date));
    if (got == readfile(p))
      ++copied;
    else
      ADD_FAILURE() << p << " was not copied";
  }
  EXPECT_EQ(snapshotfiles(), expected(recent, r.date)) << "only the recent files";
  figure("lines in the list", std::count(text.begin(), text.end(), '\n'));
  figure("recent files copied under 32 open files", copied);
  figure("longest run of 100,000 lines, ms", static_cast<long long>(took * 1000));
}

INSTANTIATE_TEST_SUITE_P(lists, handles, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "withfailedcopies" : "allcopied");
                         });

}  // namespace
}  // namespace fault
