// Once more with nothing changed since: a run that keeps every snapshot
// (once they are all born a tick after their sources' changes) changes
// nothing. It flushes the folders of what it kept, each snapshot's folder
// and every one above it up to the program folder, since a run killed
// before its last flush can leave those names not yet durable; and
// nothing else (the recorder is preloaded as in the run above, whose
// record it kept).
// Power cuts in a run that keeps some of the day's snapshots as they are
// (platform/posix/unchanged.cpp) and copies others: the kept ones are never
// touched, so every state a power cut may leave holds them as they were,
// and each copied one whole in its earlier or its new version; a next run on
// each state ends with status 0 and leaves exactly the snapshots. A run
// that keeps every snapshot changes nothing and flushes nothing.
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstdlib>
#include <ctime>

#include "platform/posix/flavour.h"
#include "platform/posix/runlock.h"
#include "platform/tempname.h"
#include "tests/crash/crashmodel.h"
#include "tests/support/programdir.h"

namespace crash {
namespace {

bool istemp(const std::string& path) {
  return fs::path(path).filename().string().rfind(tempfileprefix, 0) == 0;
}

long long nanoseconds(const struct statx_timestamp& t) {
  return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Whether the snapshot n was born more than a tick of the coarse clock
// after the last change of its source s (the file systems of these runs
// keep nanosecond stamps from that clock).
bool bornafter(const fs::path& s, const fs::path& n) {
  struct statx a, b;
  struct timespec tick;
  if (statx(AT_FDCWD, s.c_str(), 0, STATX_CTIME, &a) != 0 ||
      statx(AT_FDCWD, n.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &b) != 0 ||
      !(b.stx_mask & STATX_BTIME) || clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0)
    return false;
  return nanoseconds(a.stx_ctime) + tick.tv_sec * 1000000000ll + tick.tv_nsec <
         nanoseconds(b.stx_btime);
}

struct condition {
  const char* name;
  bool notmpfile;
};

class skipstates : public programdir, public ::testing::WithParamInterface<condition> {
 protected:
  // On a tmpfs of its own when root, as the other crash-state tests: every
  // next run flushes the file system it writes to.
  void SetUp() override {
    programdir::SetUp();
    onowntmpfs("size=64m");
  }

  runoptions recorded(const fs::path& log) const {
    runoptions o;
    const char* asan = getenv("ASAN_OPTIONS");
    o.env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? asan + std::string(":") : "") +
                    "verify_asan_link_order=0");
    o.env.push_back(std::string("LD_PRELOAD=") + CRASH_RECORDER);
    o.env.push_back("KCR_LOG=" + log.string());
    if (GetParam().notmpfile)
      o.env.push_back("KFS_NOTMPFILE=1");
    return o;
  }

  std::string rel(const fs::path& p) const { return fs::relative(p, prog).string(); }

  // What is wrong with st, where each of the day's snapshots must hold the
  // whole earlier or the whole new version and every other file must be as
  // it was; empty when nothing.
  std::string wrongwith(const state& st) const {
    for (const auto& [path, v] : st.files) {
      auto d = day.find(path);
      if (d != day.end()) {
        if (v->canon != d->second.first && v->canon != d->second.second)
          return path + " is neither version whole";
      } else if (!istemp(path) && path != std::string("files/") + runlockname) {
        return path + " should not be there";
      }
    }
    for (const auto& [path, versions] : day) {
      if (!versions.first.empty() && !st.files.count(path))
        return "the earlier snapshot " + path + " is gone";
    }
    return "";
  }

  // What is wrong with the tree after a run that was to leave the new
  // versions and nothing else; empty when nothing.
  std::string wrongafterrun() const {
    std::map<std::string, long long> unused;
    const state now = readtree(prog, &unused);
    for (const auto& [path, v] : now.files) {
      if (path == std::string("files/") + runlockname)
        continue;
      auto d = day.find(path);
      if (d == day.end())
        return path + " is left besides the snapshots";
      if (v->canon != d->second.second)
        return path + " does not hold the new version whole";
    }
    for (const auto& entry : day) {
      if (!now.files.count(entry.first))
        return entry.first + " is missing";
    }
    return "";
  }

  // The day's snapshots: the earlier version ("" for none), the new one.
  std::map<std::string, std::pair<std::string, std::string>> day;
};

content plain(const std::string& bytes) {
  content c;
  c.write(0, bytes);
  return c;
}

TEST_P(skipstates, keptandcopiedsnapshotsstaywhole) {
  // Two sources left alone, two rewritten, one new since the first run.
  const std::vector<std::string> kept = {"k/one.txt", "k/two.bin"};
  const std::vector<std::string> changed = {"c/three.txt", "k/four.bin"};
  const std::string fresh = "n/five.txt";
  std::string lines;
  unsigned seed = 100;
  for (const std::string& n : kept) {
    fs::create_directories((src / n).parent_path());
    writefile(src / n, pattern(3000 + seed, seed));
    setage(src / n, 120);
    ++seed;
  }
  for (const std::string& n : changed) {
    fs::create_directories((src / n).parent_path());
    writefile(src / n, pattern(2000 + seed, seed));
    setage(src / n, 120);
    ++seed;
  }
  for (const std::string& n : kept)
    lines += (src / n).string() + "\n";
  for (const std::string& n : changed)
    lines += (src / n).string() + "\n";
  lines += (src / fresh).string() + "\n";
  list(lines);
  // The first runs, until the snapshots of the sources left alone are born
  // a tick after their sources' last change, as the rule asks.
  result r = run();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string date = r.date;
  for (int again = 0;; ++again) {
    bool all = true;
    for (const std::string& n : kept)
      all = all && bornafter(src / n, snap(src / n, date));
    if (all)
      break;
    ASSERT_LT(again, 50) << "the snapshots were never born a tick after their sources' changes";
    r = run();
    ASSERT_EQ(r.status, 0) << r.err;
  }
  for (const std::string& n : changed) {
    writefile(src / n, pattern(2500 + seed, seed));
    setage(src / n, 30);
    ++seed;
  }
  fs::create_directories((src / fresh).parent_path());
  writefile(src / fresh, pattern(1234, seed));
  setage(src / fresh, 30);

  std::map<std::string, long long> inodes;
  const state before = readtree(prog, &inodes);
  for (const std::string& n : kept) {
    const std::string name = rel(snap(src / n, date));
    day[name] = {before.files.at(name)->canon, before.files.at(name)->canon};
  }
  for (const std::string& n : changed) {
    const std::string name = rel(snap(src / n, date));
    day[name] = {before.files.at(name)->canon, makeversion(plain(readfile(src / n)))->canon};
  }
  day[rel(snap(src / fresh, date))] = {"", makeversion(plain(readfile(src / fresh)))->canon};

  const auto outsidebefore = outside();
  const fs::path log = base / "scratch" / "record";
  r = run(recorded(log));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.date, date) << "the run crossed midnight UTC";
  EXPECT_EQ(wrongafterrun(), "");
  const replay rp(prog, before, inodes, readrecord(log), istemp);
  ASSERT_GT(rp.ops().size(), 5u) << "the record holds too little of the run";
  // The kept snapshots: no record names them, and they are the same files.
  std::map<std::string, long long> after;
  readtree(prog, &after);
  long long keptseen = 0;
  for (const std::string& n : kept) {
    const std::string name = rel(snap(src / n, date));
    bool named = false;
    for (const op& o : rp.ops()) {
      named =
          named || rp.pathof(o) == name ||
          ((o.kind == "rename" || o.kind == "link") && o.payload.find(name) != std::string::npos);
    }
#ifdef KESTROW_LINUX
    EXPECT_FALSE(named) << name << " was written, though its source did not change";
    EXPECT_EQ(after.at(name), inodes.at(name)) << name << " was replaced";
    keptseen += !named && after.at(name) == inodes.at(name);
#else
    EXPECT_NE(after.at(name), inodes.at(name)) << name << ": the portable code copies it";
#endif
  }
#ifdef KESTROW_LINUX
  EXPECT_EQ(keptseen, static_cast<long long>(kept.size()));
  // Three copies held open make a small run, flushed a copy and a folder at
  // a time; named copies go in one batch, then its names' flush.
  EXPECT_EQ(rp.barriers(), GetParam().notmpfile ? 2u : 0u);
#endif
  EXPECT_EQ(rp.outside(), std::vector<std::string>());
  EXPECT_EQ(rp.namedearly(), std::vector<std::string>());
  EXPECT_EQ(rp.unflushednames(), 0u);

  std::set<std::string> seen;
  long long states = 0, wrong = 0;
  for (size_t k = 0; k < rp.points(); ++k) {
    for (const crashstate& cs : rp.statesafter(k)) {
      if (!seen.insert(cs.tree.digest()).second)
        continue;
      ++states;
      std::string why = wrongwith(cs.tree);
      if (why.empty()) {
        writetree(cs.tree, prog);
        result next = run();
        if (next.status != 0)
          why = "the next run ended with status " + std::to_string(next.status);
        else
          why = wrongafterrun();
        if (why.empty() && outside() != outsidebefore)
          why = "something outside files/ changed";
      }
      if (!why.empty() && ++wrong <= 10)
        ADD_FAILURE() << "power cut after " << k << " records, " << cs.how << ": " << why;
    }
  }
  EXPECT_GT(states, 1) << "no state was checked";
  EXPECT_EQ(wrong, 0) << "states a power cut may leave that lose a snapshot";
  figure("crash states of a run that keeps and copies", states);
  figure("snapshots kept through the recorded run", keptseen);

  // Once more with nothing changed since: a run that keeps every snapshot
  // (once they are all born a tick after their sources' changes) records
  // nothing, no flush either (the recorder is preloaded as in the run
  // above, whose record it kept).
  for (int again = 0;; ++again) {
    bool all = true;
    for (const std::string& n : changed)
      all = all && bornafter(src / n, snap(src / n, date));
    all = all && bornafter(src / fresh, snap(src / fresh, date));
    if (all)
      break;
    ASSERT_LT(again, 50);
    r = run();
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const fs::path quiet = base / "scratch" / "quiet";
  r = run(recorded(quiet));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<op> ops = readrecord(quiet);
#ifdef KESTROW_LINUX
  std::set<std::string> flushed, due;
  for (const op& o : ops) {
    if (o.kind == "fsync" && o.b == 1)
      flushed.insert(fs::path(o.payload).lexically_normal().string());
    else
      ADD_FAILURE() << "a run that keeps every snapshot made a " << o.kind << " " << o.payload;
  }
  for (const auto& [path, versions] : day) {
    for (fs::path folder = (prog / path).parent_path();; folder = folder.parent_path()) {
      due.insert(folder.lexically_normal().string());
      if (folder == prog)
        break;
    }
  }
  EXPECT_EQ(flushed, due) << "the folders of the kept snapshots, each flushed";
#else
  EXPECT_GT(ops.size(), 0u) << "the portable code copies every snapshot";
#endif
  EXPECT_EQ(wrongafterrun(), "");
}

INSTANTIATE_TEST_SUITE_P(conditions, skipstates,
                         ::testing::Values(condition{"unnamed temporary file", false},
                                           condition{"named temporary file", true}),
                         [](const ::testing::TestParamInfo<condition>& i) {
                           return std::string(i.param.notmpfile ? "namedtemp" : "unnamedtemp");
                         });

}  // namespace
}  // namespace crash
