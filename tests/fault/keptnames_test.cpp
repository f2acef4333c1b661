// The flushes by which a run that keeps snapshots as they were (their
// sources unchanged since their copies) makes their names durable: an fsync
// of each kept snapshot's folder and of every folder above it. An earlier
// run killed after putting its last batch in place, before that batch's
// last flush, can leave such names not yet on stable storage, so a run that
// keeps them and cannot flush their folders says 2, and leaves every
// snapshot as it was.
#include <cerrno>
#include <set>

#include "platform/posix/flavour.h"
#include "tests/fault/harness.h"

namespace fault {
namespace {

class keptnames : public tracedprogramdir {};

TEST_F(keptnames, failedflushofakeptsnapshotsfolder) {
#ifndef KESTROW_LINUX
  GTEST_SKIP() << "the portable code keeps no snapshot: it copies each one";
#endif
  const fs::path x = make("c/x.txt", "x", 60), y = make("d/e/y.txt", "y", 60);
  list(x.string() + "\n" + y.string() + "\n");
  // Until both copies were born more than a clock tick after their
  // sources' last change, a run copies them again; after that it keeps
  // both, and its trace shows no link or rename.
  std::vector<event> events;
  std::string date;
  for (int runs = 0;; ++runs) {
    ASSERT_LT(runs, 50) << "the snapshots are never kept";
    date = run().date;
    events = trace();
    bool wrote = false;
    for (const event& e : events)
      wrote = wrote || e.call == "linkat" || e.call == "rename" || e.call == "renameat";
    if (!wrote)
      break;
  }
  std::set<std::string> folders;
  int injected = 0, reached = 0;
  for (const event& e : events) {
    if (e.call != "fsync")
      continue;
    folders.insert(e.arg);
    SCOPED_TRACE("fsync " + e.arg);
    const hook h =
        failingat(base / "scratch" / ("kept-" + std::to_string(e.seq) + ".log"), e.seq, EIO);
    result r = run(withhook(h));
    const int failed = failedcalls(h.log);
    EXPECT_EQ(failed, 1) << "the flush did not fail";
    EXPECT_EQ(r.status, 2) << "a kept name that could not be made durable was not reported";
    EXPECT_EQ(readfile(snap(x, r.date)), "x");
    EXPECT_EQ(readfile(snap(y, r.date)), "y");
    EXPECT_EQ(snapshotfiles(), expected({x, y}, r.date));
    injected += failed;
    reached += failed == 1 && r.status == 2 && snapshotfiles() == expected({x, y}, r.date);
  }
  // A failed flush changes nothing in the tree, so each run keeps both
  // snapshots as the traced one did.
  std::set<std::string> due;
  for (const fs::path& source : {x, y}) {
    for (fs::path folder = snap(source, date).parent_path();; folder = folder.parent_path()) {
      due.insert(folder.string());
      if (folder == prog)
        break;
    }
  }
  EXPECT_EQ(folders, due) << "not each folder of the kept snapshots was flushed";
  figure("failed flushes of kept snapshots' folders (each with status 2)", reached);
  EXPECT_GT(injected, 0) << "no flush of a kept snapshot's folder was made to fail";
  EXPECT_EQ(reached, injected) << "a failed flush did not reach its outcome";
}

}  // namespace
}  // namespace fault
