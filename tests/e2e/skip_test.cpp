// End to end: a second run on the same day keeps a snapshot that provably
// holds its source's current content (platform/posix/unchanged.cpp), and
// copies every other one: a source rewritten to the same size with its old
// last-write time put back, a source changed within a tick of its copy, a
// chmod, a snapshot changed or replaced by hand, a link or a hard link at
// the snapshot path. The portable POSIX code keeps copying every time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/posix/flavour.h"
#include "tests/e2e/e2e.h"

namespace {

struct stamp {
  long long sec = 0, nsec = 0;
};

bool operator==(const stamp& a, const stamp& b) {
  return a.sec == b.sec && a.nsec == b.nsec;
}

// What the tests look at of a file, not following a link.
struct look {
  bool exists = false, link = false, birth = false;
  unsigned long long ino = 0, nlink = 0;
  unsigned mode = 0;
  long long size = 0;
  stamp mtime, ctime, btime;
};

stamp stampof(const struct statx_timestamp& t) {
  return {static_cast<long long>(t.tv_sec), static_cast<long long>(t.tv_nsec)};
}

look lookat(const fs::path& p) {
  look l;
  struct statx st;
  if (statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
    return l;
  l.exists = true;
  l.link = S_ISLNK(st.stx_mode);
  l.birth = (st.stx_mask & STATX_BTIME) != 0;
  l.ino = st.stx_ino;
  l.nlink = st.stx_nlink;
  l.mode = st.stx_mode & 07777;
  l.size = static_cast<long long>(st.stx_size);
  l.mtime = stampof(st.stx_mtime);
  l.ctime = stampof(st.stx_ctime);
  l.btime = stampof(st.stx_btime);
  return l;
}

// How far the stamps of the file system of dir may lie behind their moment,
// as the rule must allow for it: one tick of the coarse clock where the
// stamps are nanoseconds of the kernel's clock, 2 seconds elsewhere.
long long granularityof(const fs::path& dir) {
  struct statfs sf;
  if (statfs(dir.c_str(), &sf) != 0)
    return 2000000000;
  switch (static_cast<unsigned long>(sf.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
      break;
    default:
      return 2000000000;
  }
  struct timespec res;
  if (clock_getres(CLOCK_REALTIME_COARSE, &res) != 0)
    return 2000000000;
  return static_cast<long long>(res.tv_sec) * 1000000000 + res.tv_nsec;
}

// Whether the source's last status change lies more than g before the
// snapshot's birth, so that the snapshot can be proven to hold it.
bool bornafter(const look& source, const look& snapshot, long long g) {
  if (!snapshot.birth)
    return false;
  const long long c = source.ctime.sec * 1000000000 + source.ctime.nsec;
  const long long b = snapshot.btime.sec * 1000000000 + snapshot.btime.nsec;
  return c + g < b;
}

// Other bytes of the same size as x.
std::string othersamesize(std::string x) {
  for (char& c : x)
    c = static_cast<char>(c ^ 0x20);
  return x;
}

void settime(const fs::path& p, const stamp& mtime) {
  struct timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(mtime.sec);
  times[1].tv_nsec = static_cast<long>(mtime.nsec);
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

class skip : public e2e {
 protected:
  // Whether this build keeps unchanged snapshots where they are: the Linux
  // code on a file system that reports birth times.
  bool keeps() const {
#ifdef KESTROW_LINUX
    return lookat(src).birth;
#else
    return false;
#endif
  }

  // Runs until the snapshot of each source is born more than a stamp's
  // granularity after the source's last change, which the first run, made
  // right after the sources were written, may not be; each run is to end
  // with the given status. A run in which a snapshot was not yet so must
  // copy it again (another inode); one that was must be kept. Returns the
  // runs it took after the first.
  int settle(const std::vector<fs::path>& sources, std::string* date, int status = 0) {
    const long long g = granularityof(src);
    result r = run();
    EXPECT_EQ(r.status, status) << r.err;
    *date = r.date;
    int again = 0;
    for (;;) {
      std::vector<look> before;
      bool all = true;
      for (const fs::path& s : sources) {
        before.push_back(lookat(snap(s, *date)));
        all = all && bornafter(lookat(s), before.back(), g);
      }
      if (all || again == 50)
        return again;
      r = run();
      ++again;
      EXPECT_EQ(r.status, status) << r.err;
      EXPECT_EQ(r.date, *date) << "the runs crossed midnight UTC";
      for (size_t i = 0; i < sources.size(); ++i) {
        const look now = lookat(snap(sources[i], *date));
        if (!bornafter(lookat(sources[i]), before[i], g)) {
          EXPECT_NE(now.ino, before[i].ino)
              << sources[i] << ": a snapshot born within a tick of its source's change was kept";
        } else if (keeps()) {
          EXPECT_EQ(now.ino, before[i].ino) << sources[i] << ": a proven snapshot was copied";
        }
      }
    }
  }
};

// What the second run is to do with a snapshot.
enum class want { kept, copied };

// A table of what may happen between two runs of the same day, each row to
// its own source; then one run over all of them.
TEST_F(skip, secondrunkeepsonlywhatisproven) {
  const fs::path scratch = base / "scratch";
  fs::create_directories(scratch);
  const struct row {
    const char* what;
    // What happens to the source s and its snapshot n after the first run.
    std::function<void(const fs::path& s, const fs::path& n)> change;
    want outcome;
  } rows[] = {
      {"left alone", [](const fs::path&, const fs::path&) {}, want::kept},
      {"the source rewritten to the same size, its last-write time put back",
       [](const fs::path& s, const fs::path&) {
         const look was = lookat(s);
         writefile(s, othersamesize(readfile(s)));
         settime(s, was.mtime);
       },
       want::copied},
      {"the source made read-only",
       [](const fs::path& s, const fs::path&) { ASSERT_EQ(chmod(s.c_str(), 0400), 0); },
       want::copied},
      {"the snapshot's mode changed by hand",
       [](const fs::path&, const fs::path& n) { ASSERT_EQ(chmod(n.c_str(), 0640), 0); },
       want::copied},
      {"the snapshot grown by hand, its last-write time put back",
       [](const fs::path& s, const fs::path& n) {
         std::ofstream(n, std::ios::binary | std::ios::app) << "more";
         settime(n, lookat(s).mtime);
       },
       want::copied},
      // The snapshot tree is the runs' own: a file put in a snapshot's place
      // after the source's last change, with the source's size, last-write
      // time and mode, claims to be that version, and is kept until the
      // source changes.
      {"the snapshot written over by hand, the source's last-write time given to it",
       [](const fs::path& s, const fs::path& n) {
         writefile(n, othersamesize(readfile(s)));
         settime(n, lookat(s).mtime);
       },
       want::kept},
      {"the snapshot written over by hand, with a time of its own",
       [](const fs::path& s, const fs::path& n) { writefile(n, othersamesize(readfile(s))); },
       want::copied},
      {"the snapshot a link to the source",
       [](const fs::path& s, const fs::path& n) {
         fs::remove(n);
         fs::create_symlink(s, n);
       },
       want::copied},
      {"the snapshot a link to a file like it elsewhere",
       [scratch](const fs::path& s, const fs::path& n) {
         const fs::path other = scratch / ("like-" + s.filename().string());
         writefile(other, readfile(s));
         ASSERT_EQ(chmod(other.c_str(), lookat(s).mode), 0);
         settime(other, lookat(s).mtime);
         fs::remove(n);
         fs::create_symlink(other, n);
       },
       want::copied},
      {"the snapshot a hard link of the source",
       [](const fs::path& s, const fs::path& n) {
         fs::remove(n);
         fs::create_hard_link(s, n);
       },
       want::copied},
  };
  std::vector<fs::path> sources;
  std::string lines;
  for (size_t i = 0; i < std::size(rows); ++i) {
    char name[32];
    snprintf(name, sizeof name, "row%02zu.txt", i);
    sources.push_back(make(name, "version one of " + std::string(name), 120));
    lines += sources.back().string() + "\n";
  }
  list(lines);
  std::string date;
  const int again = settle(sources, &date);
  if (HasFailure())
    return;
  if (keeps()) {
    ASSERT_LT(again, 50) << "the snapshots were never born a tick after their sources' changes";
  }
  figure("runs until every snapshot was born a tick after its source's change", again);

  std::vector<look> before;
  std::vector<std::string> held;
  for (size_t i = 0; i < std::size(rows); ++i) {
    rows[i].change(sources[i], snap(sources[i], date));
    if (HasFatalFailure())
      return;
    before.push_back(lookat(snap(sources[i], date)));
    held.push_back(readfile(snap(sources[i], date)));
  }
  std::vector<look> sourcesbefore;
  for (const fs::path& s : sources)
    sourcesbefore.push_back(lookat(s));
  std::map<fs::path, std::string> targets;
  for (const auto& e : fs::directory_iterator(scratch))
    targets[e.path()] = readfile(e.path());

  result r = run();
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.date, date) << "the runs crossed midnight UTC";
  long long kept = 0, copied = 0;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const row& c = rows[i];
    const fs::path n = snap(sources[i], date);
    const look now = lookat(n), source = lookat(sources[i]);
    ASSERT_TRUE(now.exists) << c.what;
    // The portable code copies every snapshot, whatever it holds.
    const want outcome = keeps() ? c.outcome : want::copied;
    if (outcome == want::kept) {
      EXPECT_EQ(now.ino, before[i].ino) << c.what << ": not kept";
      EXPECT_EQ(now.btime, before[i].btime) << c.what << ": not kept";
      EXPECT_EQ(readfile(n), held[i]) << c.what;
      kept += now.ino == before[i].ino;
    } else {
      EXPECT_FALSE(now.link) << c.what << ": the link is still there";
      EXPECT_NE(now.ino, before[i].ino) << c.what << ": not copied";
      EXPECT_NE(now.ino, source.ino) << c.what << ": the snapshot is the source";
      EXPECT_EQ(readfile(n), readfile(sources[i])) << c.what;
      EXPECT_EQ(now.mode, source.mode & 0777) << c.what;
      EXPECT_EQ(now.mtime, source.mtime) << c.what;
      copied += now.ino != before[i].ino;
    }
    // Sources are only ever read.
    EXPECT_EQ(source.ino, sourcesbefore[i].ino) << c.what;
    EXPECT_EQ(source.mtime, sourcesbefore[i].mtime) << c.what << ": the source was written";
    EXPECT_EQ(source.mode, sourcesbefore[i].mode) << c.what << ": the source's mode changed";
    EXPECT_EQ(source.nlink, 1u) << c.what << ": the source is still linked at the snapshot path";
  }
  for (const auto& [p, content] : targets)
    EXPECT_EQ(readfile(p), content) << p << ": a link's target was written";
  if (keeps()) {
    EXPECT_GT(kept, 0) << "no snapshot was kept";
  }
  EXPECT_GT(copied, 0) << "no snapshot was copied";
  figure("snapshots kept", kept);
  figure("snapshots copied", copied);
}

// A source rewritten at once after its copy, within the tick of the copy's
// stamps, and given its old last-write time back: its status-change time is
// then within a tick of the snapshot's birth, or after it, and its snapshot
// is copied again.
TEST_F(skip, rewrittenwithinthetickofitscopy) {
  long long copies = 0;
  for (int round = 0; round < 5; ++round) {
    const fs::path s = make("tick" + std::to_string(round) + ".txt", "round one", 60);
    list(s.string() + "\n");
    result r1 = run();
    ASSERT_EQ(r1.status, 0) << r1.err;
    const fs::path n = snap(s, r1.date);
    const look first = lookat(n), was = lookat(s);
    writefile(s, "round TWO");
    settime(s, was.mtime);
    result r2 = run();
    ASSERT_EQ(r2.status, 0) << r2.err;
    ASSERT_EQ(r2.date, r1.date) << "the runs crossed midnight UTC";
    EXPECT_EQ(readfile(n), "round TWO") << "round " << round;
    EXPECT_NE(lookat(n).ino, first.ino) << "round " << round;
    copies += lookat(n).ino != first.ino;
  }
  EXPECT_EQ(copies, 5);
}

// A kept snapshot counts as written: the same file reached again in the run
// (by its path and by a pattern) is still the same file, status 0, and
// another file that mirrors to the same snapshot path (a ".." behind a
// link) is still not written over it, status 2.
TEST_F(skip, keptsnapshotstaysthefirstofitspath) {
  const fs::path s = src / "S";
  fs::create_directories(s / "app" / "v2");
  const fs::path own = make("S/log.txt", "S's own log", 120);
  make("S/app/log.txt", "the app's log", 120);
  ASSERT_EQ(symlink("app/v2", (s / "cur").c_str()), 0);
  const struct {
    const char* what;
    std::string list;
    int status;
  } cases[] = {
      {"the same file by its path and by a pattern",
       own.string() + "\n" + (s / "*.txt").string() + "\n", 0},
      {"another file behind a link", own.string() + "\n" + (s / "cur/../log.txt").string() + "\n",
       2},
  };
  for (const auto& c : cases) {
    list(c.list);
    std::string date;
    settle({own}, &date, c.status);
    if (HasFailure())
      return;
    const fs::path n = snap(own, date);
    const look before = lookat(n);
    result r = run();
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(readfile(n), "S's own log") << c.what;
    if (keeps()) {
      EXPECT_EQ(lookat(n).ino, before.ino) << c.what << ": not kept";
    }
    EXPECT_EQ(snapshotfiles().size(), 1u) << c.what;
  }
}

}  // namespace
