// A run killed with SIGKILL while it replaces a snapshot: the snapshot is
// always the whole earlier or the whole new content, and the next run leaves
// exactly the snapshots and nothing else.
//
// The moments are chosen two ways. Through the hook: before and after each
// file-system call the run makes for the large file, and after given numbers
// of bytes have gone into the copy. And from outside, as a user or the system
// would do it: SIGKILL from the test process once the copy in progress has
// reached a given size.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "tests/fault/harness.h"

namespace fault {
namespace {

struct variant {
  const char* name;
  bool earlier;      // a snapshot of the same day exists and is being replaced
  bool notmpfile;    // the file system has no unnamed temporary files
  bool nocopyrange;  // the data goes through read and write
};

void PrintTo(const variant& v, std::ostream* os) {
  *os << v.name;
}

class killed : public tracedprogramdir {
 protected:
  // The large file's two versions and a small file listed after it.
  void SetUp() override {
    tracedprogramdir::SetUp();
    big = src / "big" / "data.bin";
    side = src / "side" / "note.txt";
    fs::create_directories(big.parent_path());
    fs::create_directories(side.parent_path());
    list(big.string() + "\n" + side.string() + "\n");
  }

  // The state before the run that is killed: with earlier set, the day's
  // snapshots of the first versions exist; the sources hold the new ones.
  // The first time a run makes the earlier snapshots; later they are put
  // back from a copy.
  void prepare(bool earlier, const hook& h) {
    std::error_code ec;
    if (prepared) {
      if (earlier)
        restoretree("earlier");
      else
        fs::remove_all(prog / "files", ec);
      return;
    }
    fs::remove_all(prog / "files", ec);
    if (earlier) {
      writefile(big, oldbig);
      setage(big, 90);
      writefile(side, "side, first version");
      setage(side, 90);
      result r = run(withhook(conditions(h)));
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_TRUE(readfile(snap(big, r.date)) == oldbig);
      savetree("earlier");
    }
    writefile(big, newbig);
    setage(big, 30);
    writefile(side, "side, second version");
    setage(side, 30);
    prepared = true;
  }
  bool prepared = false;

  // What a killed run may leave: each snapshot whole, old or new.
  void checkwhole(bool earlier, const std::string& what) {
    const std::string date = utcdate();
    std::error_code ec;
    if (fs::exists(snap(big, date), ec)) {
      const std::string got = readfile(snap(big, date));
      EXPECT_TRUE(got == newbig || (earlier && got == oldbig))
          << what << ": the snapshot is neither version whole (" << got.size() << " bytes)";
    } else {
      EXPECT_FALSE(earlier) << what << ": the earlier snapshot is gone";
    }
    if (fs::exists(snap(side, date), ec)) {
      const std::string got = readfile(snap(side, date));
      EXPECT_TRUE(got == "side, second version" || (earlier && got == "side, first version"))
          << what << ": " << got;
    } else {
      EXPECT_FALSE(earlier) << what << ": the small file's earlier snapshot is gone";
    }
  }

  // The run after the killed one: status 0, the new versions, nothing else.
  void checknext(const hook& h, const std::string& what) {
    result r = run(withhook(conditions(h)));
    EXPECT_EQ(r.status, 0) << what << ": " << r.err;
    EXPECT_TRUE(readfile(snap(big, r.date)) == newbig) << what;
    EXPECT_EQ(readfile(snap(side, r.date)), "side, second version") << what;
    EXPECT_EQ(snapshotfiles(), expected({big, side}, r.date))
        << what << ": the run after the killed one left something besides the snapshots";
  }

  // The same file-system conditions as h, without its fault.
  static hook conditions(const hook& h) {
    hook plain;
    plain.notmpfile = h.notmpfile;
    plain.nocopyrange = h.nocopyrange;
    return plain;
  }

  fs::path big, side;
  // Larger than the 1 MiB buffer of a copy through read and write.
  const std::string oldbig = pattern((1 << 20) + 3, 1);
  const std::string newbig = pattern((2 << 20) + 123, 2);
};

class killedat : public killed, public ::testing::WithParamInterface<variant> {};

TEST_P(killedat, everycall_and_bytecount) {
  const variant& v = GetParam();
  int points = 0, calls = 0;
  {
    hook base;
    base.notmpfile = v.notmpfile;
    base.nocopyrange = v.nocopyrange;
    prepare(v.earlier, base);
    if (HasFatalFailure())
      return;
    const std::vector<event> events = trace(base);
    // The large file's part of the run: from its search to the small file's.
    std::vector<event> mine;
    bool in = false;
    for (const event& e : events) {
      if (e.arg.find("/src/big/") != std::string::npos)
        in = true;
      if (e.arg.find("/src/side/") != std::string::npos)
        break;
      if (in)
        mine.push_back(e);
    }
    ASSERT_GE(mine.size(), 6u) << v.name << ": the trace shows no copy of the large file";

    // Killed before each call, and after the last: after one call and
    // before the next is the same moment.
    std::vector<std::pair<std::string, hook>> moments;
    for (const event& e : mine) {
      hook h = base;
      h.at = e.seq;
      h.when = "before";
      h.what = "kill";
      moments.emplace_back("before " + e.call + " " + e.arg, h);
    }
    hook last = base;
    last.at = mine.back().seq;
    last.when = "after";
    last.what = "kill";
    moments.emplace_back("after " + mine.back().call + " " + mine.back().arg, last);
    const long long size = static_cast<long long>(newbig.size());
    for (long long bytes : {1ll, 4096ll, 65536ll, 1ll << 20, size / 4, size / 2, size * 3 / 4,
                            size - 4096, size - 1}) {
      hook h = base;
      h.killbytes = bytes;
      moments.emplace_back("after " + std::to_string(bytes) + " bytes", h);
    }

    for (const auto& [when, h] : moments) {
      const std::string what = std::string(v.name) + ", killed " + when;
      prepare(v.earlier, base);
      if (HasFatalFailure())
        return;
      const auto before = outside();
      result r = run(withhook(h));
      EXPECT_EQ(r.signal, SIGKILL)
          << what << ": the run was not killed (status " << r.status << ")";
      EXPECT_EQ(r.out + r.err, "") << what;
      checkwhole(v.earlier, what);
      checknext(base, what);
      EXPECT_EQ(outside(), before) << what << ": something outside files/ changed";
      ++points;
    }
    calls += static_cast<int>(mine.size());
  }
  figure("kill points (hook)", points);
  figure("calls of the large file's copy", calls);
}

INSTANTIATE_TEST_SUITE_P(
    variants, killedat,
    ::testing::Values(variant{"replacing, unnamed temporary file", true, false, false},
                      variant{"first snapshot, unnamed temporary file", false, false, false},
                      variant{"replacing, unnamed temporary file, read and write", true, false,
                              true},
                      variant{"replacing, named temporary file", true, true, false},
                      variant{"first snapshot, named temporary file", false, true, false}),
    [](const ::testing::TestParamInfo<variant>& i) {
      return std::string(i.param.earlier ? "replacing" : "first") +
             (i.param.notmpfile ? "_namedtemp" : "_unnamedtemp") +
             (i.param.nocopyrange ? "_readwrite" : "");
    });

// The copy in progress in folder: a regular file there that the run has
// open, as a path under /proc and the file's inode. Empty while it has none.
struct copyfile {
  std::string fd;
  ino_t ino = 0;
};

copyfile copyinprogress(pid_t pid, const std::string& folder) {
  const std::string fddir = "/proc/" + std::to_string(pid) + "/fd";
  copyfile found;
  DIR* d = opendir(fddir.c_str());
  if (!d)
    return found;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.')
      continue;
    const std::string fd = fddir + "/" + e->d_name;
    char target[4096];
    ssize_t n = readlink(fd.c_str(), target, sizeof target - 1);
    if (n <= 0)
      continue;
    target[n] = '\0';
    struct stat st;
    if (strncmp(target, folder.c_str(), folder.size()) == 0 && stat(fd.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode)) {
      found.fd = fd;
      found.ino = st.st_ino;
    }
  }
  closedir(d);
  return found;
}

bool ended(pid_t pid) {
  siginfo_t info;
  memset(&info, 0, sizeof info);
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// The kill lands mid-copy only when the test sees the copy at work, and the
// copy takes a few milliseconds, which a busy machine can keep the test from
// getting: the run may end before the test has looked at all. So each moment
// is tried again until its kill lands inside the copy, up to a bound that
// only a broken copy (or a broken look at it) would reach; every try is
// checked all the same, whether it was killed mid-copy, late or not at all.
TEST_F(killed, fromoutside_atgrowing_sizes) {
  // Large enough that the copy takes a few milliseconds even inside the
  // kernel, which is hundreds of looks at its size.
  // The new version stays in place; the earlier snapshot is a link to a
  // kept copy of the old one, which a replacing rename leaves untouched.
  const std::string oldversion = pattern(4 << 20, 3), newversion = pattern((8 << 20) + 77, 4);
  const fs::path kept = base / "scratch" / "old";
  writefile(kept, oldversion);
  writefile(big, newversion);
  setage(big, 30);
  writefile(side, "side, second version");
  setage(side, 30);
  struct stat keptst;
  ASSERT_EQ(stat(kept.c_str(), &keptst), 0);

  const int moments = 24, triesbound = 50;
  int midcopy = 0, tried = 0;
  for (int i = 0; i < moments; ++i) {
    // From "as soon as the copy has begun" to "just before it is complete".
    const long long threshold = static_cast<long long>(newversion.size()) * i / moments;
    const std::string what = "killed at " + std::to_string(threshold) + " bytes";
    bool landed = false;
    for (int attempt = 0; attempt < triesbound && !landed; ++attempt) {
      const std::string date = utcdate();
      std::error_code ec;
      fs::remove_all(prog / "files", ec);
      fs::create_directories(snap(big, date).parent_path());
      fs::create_hard_link(kept, snap(big, date));

      // Only the large file's copy counts: the small file's goes to a folder
      // of its own, and a descriptor number that the large file's copy gave
      // back may come again for it, so its inode is kept too.
      const std::string folder = snap(big, date).parent_path().string() + "/";
      long long seen = -1;
      // At the lowest priority the run gives way to the test whenever both
      // want the same processor.
      runoptions o;
      o.nice = 19;
      o.during = [&](pid_t pid) {
        // Once the copy's descriptor is found, only its size is looked at.
        copyfile copy;
        while (!ended(pid)) {
          if (copy.fd.empty()) {
            copy = copyinprogress(pid, folder);
            continue;
          }
          struct stat st;
          if (stat(copy.fd.c_str(), &st) != 0 || st.st_ino != copy.ino) {
            copy = copyfile();
            continue;
          }
          if (st.st_size >= threshold) {
            seen = st.st_size;
            kill(pid, SIGKILL);
            return;
          }
        }
      };
      result r = run(o);
      ++tried;
      landed = r.signal == SIGKILL && seen >= 0 && seen < static_cast<long long>(newversion.size());
      struct stat st;
      ASSERT_EQ(stat(snap(big, date).c_str(), &st), 0) << what << ": the earlier snapshot is gone";
      if (st.st_ino != keptst.st_ino) {
        EXPECT_TRUE(readfile(snap(big, date)) == newversion)
            << what << ": the snapshot is neither version whole (" << st.st_size << " bytes)";
      }
      EXPECT_TRUE(readfile(kept) == oldversion)
          << what << ": the earlier snapshot was written into";

      result next = run();
      EXPECT_EQ(next.status, 0) << what;
      EXPECT_TRUE(readfile(snap(big, next.date)) == newversion) << what;
      EXPECT_EQ(snapshotfiles(), expected({big, side}, next.date)) << what;
    }
    midcopy += landed;
    EXPECT_TRUE(landed) << what << ": no kill of " << triesbound
                        << " tries landed while the copy was in progress";
  }
  figure("kill points (outside)", tried);
  figure("kills that landed mid-copy", midcopy);
}

}  // namespace
}  // namespace fault
