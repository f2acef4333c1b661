// The close of a copy's temporary file fails. Some file systems (NFS among
// them) hold a write error back until the close, so a copy whose close
// failed may lack data that its writes seemed to put down: it must not
// become a snapshot. The run says 2, the day's earlier snapshot (if any)
// stays as it was, no temporary file is left, and the files after it are
// still copied. Both temporary files are tried: the unnamed one (O_TMPFILE),
// which has been linked to its temporary name by the time it is closed, and
// the named one that a file system without unnamed files gets.
#include <cerrno>

#include "tests/fault/harness.h"

namespace fault {
namespace {

struct closecase {
  const char* name;
  bool notmpfile;  // the file system has no unnamed temporary files
  bool earlier;    // the day's snapshot of an earlier version exists
};

const closecase cases[] = {
    {"unnamed temporary file, replacing", false, true},
    {"unnamed temporary file, first snapshot", false, false},
    {"named temporary file, replacing", true, true},
    {"named temporary file, first snapshot", true, false},
};

class tempclose : public rewrittenpair {
 protected:
  // The earlier snapshots, or a tree whose folders exist and hold none.
  void prepare(bool earlier) {
    restoretree("earlier");
    if (!earlier) {
      fs::remove(snap(x, date));
      fs::remove(snap(y, date));
    }
  }
};

TEST_F(tempclose, failedclosefailsthecopy) {
  int injected = 0, reported = 0;
  for (const closecase& c : cases) {
    SCOPED_TRACE(c.name);
    hook plain;
    plain.notmpfile = c.notmpfile;
    prepare(c.earlier);
    const std::vector<event> events = trace(plain);
    // The close of x's temporary file, the one file in its snapshot folder
    // that the run opens: named, or unnamed ("#<inode> (deleted)").
    const std::string folder = snap(x, "D").parent_path().string() + "/";
    long at = 0;
    for (const event& e : events) {
      if (!at && e.call == "close" && e.arg.rfind(folder, 0) == 0)
        at = e.seq;
    }
    ASSERT_GT(at, 0) << "the trace shows no close of a temporary file in " << folder;

    prepare(c.earlier);
    hook h = plain;
    h.log =
        (base / "scratch" / (std::string("close-") + std::to_string(&c - cases) + ".log")).string();
    h.at = at;
    h.when = "instead";
    h.what = "fail";
    h.err = EIO;
    result r = run(withhook(h));
    const int failed = failedcalls(h.log);
    EXPECT_EQ(failed, 1) << "the close did not fail";
    injected += failed;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(r.status, 2) << "a copy whose close failed was taken for a snapshot";
    reported += failed == 1 && r.status == 2;
    if (c.earlier) {
      EXPECT_EQ(readfile(snap(x, r.date)), "old x") << "the earlier snapshot changed";
      EXPECT_EQ(snapshotfiles(), expected({x, y}, r.date)) << "a temporary file is left";
    } else {
      EXPECT_EQ(snapshotfiles(), expected({y}, r.date))
          << "a temporary file is left, or the failed copy became a snapshot";
    }
    EXPECT_EQ(readfile(snap(y, r.date)), "new y") << "the run did not go on";
  }
  figure("failed closes of a temporary file (each with status 2)", reported);
  EXPECT_GT(injected, 0) << "no close was made to fail";
  EXPECT_EQ(reported, injected) << "a failed close did not fail its copy";
}

}  // namespace
}  // namespace fault
