// The calls by which a batch's copies go in place on Linux: a new snapshot,
// held unnamed until its batch is flushed, is linked straight to its final
// name; a name that is taken by then (the day's earlier snapshot, or one
// that appeared meanwhile: EEXIST) gets the copy under a temporary name and
// a rename over it. And the raise of the open-files limit that lets a batch
// hold its copies open, and the flushes of a small run, each copy's and
// each folder's.
//
// A link to the final name that fails (no space, an I/O error) costs that
// snapshot alone: the status is 2, the day's earlier snapshot (if any)
// stays as it was, no temporary file is left, and the other file is copied.
// A link that finds the name taken puts the copy in place all the same. A
// refused raise of the limit costs nothing but the size of the batches:
// more files than the limit the run has allows open are all copied.
#include <cerrno>
#include <cstring>

#include "platform/posix/flavour.h"
#include "platform/posix/snapshot.h"
#include "tests/fault/harness.h"

namespace fault {
namespace {

struct linkcase {
  const char* name;
  bool earlier;  // the day's snapshot of an earlier version of x exists
  int err;       // what the link of x's copy to its final name fails with
  bool copied;   // x's new version is its snapshot after the run
};

const linkcase cases[] = {
    {"no space, first snapshot", false, ENOSPC, false},
    {"I/O error, first snapshot", false, EIO, false},
    {"I/O error, replacing", true, EIO, false},
    {"the name taken meanwhile, first snapshot", false, EEXIST, true},
};

class finallink : public rewrittenpair {
 protected:
  void prepare(bool earlier) {
    restoretree("earlier");
    if (!earlier)
      fs::remove(snap(x, date));
  }

  // The events of a run with the options o, logged to log.
  std::vector<event> traced(const fs::path& log, runoptions o = runoptions()) {
    hook h;
    h.log = log.string();
    result r = run(withhook(h, std::move(o)));
    EXPECT_EQ(r.status, 0) << "the traced run: " << r.err;
    return readlog(log);
  }
};

TEST_F(finallink, failedlinktothefinalnamecostsitssnapshot) {
#ifndef KESTROW_LINUX
  GTEST_SKIP() << "the portable code has no unnamed files: each copy is renamed into place";
#endif
  int injected = 0, reached = 0;
  for (const linkcase& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(c.earlier);
    const std::string tag = std::to_string(&c - cases);
    const std::vector<event> events = traced(base / "scratch" / ("trace-" + tag + ".log"));
    // The link of x's copy to its final name: the event's second path.
    const std::string final = fs::relative(snap(x, date), prog).string();
    long at = 0;
    for (const event& e : events) {
      const size_t space = e.arg.rfind(' ');
      if (!at && e.call == "linkat" && space != std::string::npos &&
          e.arg.compare(space + 1, std::string::npos, final) == 0)
        at = e.seq;
    }
    ASSERT_GT(at, 0) << "the trace shows no link to " << final;

    prepare(c.earlier);
    hook h = failingat(base / "scratch" / ("link-" + tag + ".log"), at, c.err);
    h.persist = c.err != EEXIST;
    result r = run(withhook(h));
    const int failed = failedcalls(h.log);
    EXPECT_EQ(failed, 1) << "the link did not fail";
    injected += failed;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(readfile(snap(y, r.date)), "new y") << "the run did not go on";
    bool right;
    if (c.copied) {
      EXPECT_EQ(r.status, 0) << "a copy whose name was taken was not put in place";
      EXPECT_EQ(readfile(snap(x, r.date)), "new x, longer than the old");
      EXPECT_EQ(snapshotfiles(), expected({x, y}, r.date)) << "a temporary file is left";
      right = r.status == 0 && readfile(snap(x, r.date)) == "new x, longer than the old" &&
              snapshotfiles() == expected({x, y}, r.date);
    } else {
      EXPECT_EQ(r.status, 2) << "a copy that was not put in place was not reported";
      if (c.earlier) {
        EXPECT_EQ(readfile(snap(x, r.date)), "old x") << "the earlier snapshot changed";
      }
      const auto want =
          expected(c.earlier ? std::vector<fs::path>{x, y} : std::vector<fs::path>{y}, r.date);
      EXPECT_EQ(snapshotfiles(), want) << "a temporary file is left, or a snapshot is partial";
      right = r.status == 2 && snapshotfiles() == want &&
              (!c.earlier || readfile(snap(x, r.date)) == "old x");
    }
    reached += failed == 1 && right;
  }
  figure("failed links to a final name (each costing its snapshot alone)", reached);
  EXPECT_GT(injected, 0) << "no link to a final name was made to fail";
  EXPECT_EQ(reached, injected) << "a failed link did not reach its outcome";
}

// A small run (x new, y replacing the day's earlier snapshot) flushes each
// copy with fdatasync and then each folder that changed with fsync. Each of
// those flushes fails in turn: a failed flush of a copy costs that snapshot
// alone (it is not put in place, no temporary file is left, the other is
// copied); a failed flush of a folder leaves its names perhaps not on stable
// storage, so the status is 2 whatever the tree shows.
TEST_F(finallink, failedflushofasmallrun) {
#ifndef KESTROW_LINUX
  GTEST_SKIP() << "the portable code flushes each copy with fsync (tests/fault/syscallfault_test)";
#endif
  prepare(false);
  const std::vector<event> events = traced(base / "scratch" / "trace-small.log");
  const std::string folder = (prog / "files").string();
  int datainjected = 0, datareached = 0, folderinjected = 0, folderreached = 0;
  for (const event& e : events) {
    if (e.call != "fdatasync" && e.call != "fsync")
      continue;
    const std::string what = e.call + " " + e.arg;
    SCOPED_TRACE(what);
    prepare(false);
    hook h = failingat(base / "scratch" / ("small-" + std::to_string(e.seq) + ".log"), e.seq, EIO);
    result r = run(withhook(h));
    const int failed = failedcalls(h.log);
    EXPECT_EQ(failed, 1) << "the flush did not fail";
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(r.status, 2) << "a failed flush was not reported";
    const std::string gotx = readfile(snap(x, r.date)), goty = readfile(snap(y, r.date));
    if (e.call == "fdatasync") {
      // Which copy it flushed shows in the tree: that one is not in place.
      const bool xlost = !fs::exists(snap(x, r.date));
      const bool ylost = goty == "old y";
      EXPECT_NE(xlost, ylost) << "not exactly the copy whose flush failed was lost";
      EXPECT_TRUE(xlost || gotx == "new x, longer than the old");
      EXPECT_TRUE(ylost || goty == "new y");
      const auto want =
          expected(xlost ? std::vector<fs::path>{y} : std::vector<fs::path>{x, y}, r.date);
      EXPECT_EQ(snapshotfiles(), want) << "a temporary file is left";
      datainjected += failed;
      datareached += failed == 1 && r.status == 2 && xlost != ylost && snapshotfiles() == want;
    } else {
      EXPECT_TRUE(gotx == "new x, longer than the old" || !fs::exists(snap(x, r.date)));
      EXPECT_TRUE(goty == "new y" || goty == "old y");
      EXPECT_EQ(temporaryfiles(), std::set<std::string>()) << "a temporary file is left";
      folderinjected += failed;
      folderreached += failed == 1 && r.status == 2 && temporaryfiles().empty();
    }
  }
  figure("failed flushes of a small run's copies (each costing its snapshot, status 2)",
         datareached);
  figure("failed flushes of a small run's folders (each with status 2)", folderreached);
  EXPECT_EQ(datainjected, 2) << "not each copy's flush was made to fail";
  EXPECT_GT(folderinjected, 0) << "no folder's flush was made to fail";
  EXPECT_EQ(datareached, datainjected) << "a failed flush of a copy did not reach its outcome";
  EXPECT_EQ(folderreached, folderinjected)
      << "a failed flush of a folder did not reach its outcome";
}

// The soft open-files limit leaves room for fewer copies than the list has
// files, and the raise toward the hard limit is refused: the batches hold
// what the limit the run has allows, and every file is copied, status 0.
TEST_F(finallink, refusedraiseofthelimitcostsnosnapshot) {
#ifndef KESTROW_LINUX
  GTEST_SKIP() << "the portable code holds no copy open and raises no limit";
#endif
  constexpr int files = 200;
  std::vector<fs::path> sources;
  for (int i = 0; i < files; ++i) {
    char name[32];
    snprintf(name, sizeof name, "many/f%03d.txt", i);
    sources.push_back(make(name, "file " + std::to_string(i), 60));
  }
  list((src / "many" / "*").string() + "\n");
  // Both runs start on an empty tree, so that they make the same calls.
  std::error_code ec;
  fs::remove_all(prog / "files", ec);
  runoptions o;
  o.nofilesoft = reserveddescriptors + 36;
  const std::vector<event> events = traced(base / "scratch" / "trace-limit.log", o);
  long at = 0;
  for (const event& e : events) {
    if (!at && e.call == "setrlimit" && e.arg.rfind("nofile:", 0) == 0)
      at = e.seq;
  }
  ASSERT_GT(at, 0) << "the run did not raise its open-files limit";

  fs::remove_all(prog / "files", ec);
  hook h = failingat(base / "scratch" / "limit.log", at, EPERM);
  result r = run(withhook(h, o));
  const int failed = failedcalls(h.log);
  EXPECT_EQ(failed, 1) << "the raise did not fail";
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(r.status, 0) << "a refused raise of the limit cost a snapshot";
  EXPECT_EQ(snapshotfiles(), expected(sources, r.date));
  int bad = 0;
  for (int i = 0; i < files; ++i)
    bad += readfile(snap(sources[static_cast<size_t>(i)], r.date)) != "file " + std::to_string(i);
  EXPECT_EQ(bad, 0) << "snapshots that are not their file whole";
  figure("refused raises of the open-files limit (all files copied, status 0)",
         failed == 1 && r.status == 0 && bad == 0);
  EXPECT_GT(failed, 0) << "no raise was made to fail";
}

}  // namespace
}  // namespace fault
