// What a small snapshot no longer costs, by the calls of a run of many new
// files in one folder (on a file system that cannot clone, such as ext4 or
// tmpfs): a clone is asked once for the pair of file systems, not once per
// file; the copy's permission bits come with its open wherever the umask
// lets them through (a fchmod only where it does not); the copy's own
// status is never read, and each source's status twice (before the copy
// and after it). The snapshots keep their sources' permission bits either
// way.
#include <sys/stat.h>
#include <sys/statfs.h>

#include <linux/magic.h>

#include <map>

#include "platform/posix/flavour.h"
#include "tests/fault/harness.h"

namespace fault {
namespace {

struct modecase {
  const char* name;
  int umask;
  mode_t mode;     // the sources' permission bits
  bool fchmodded;  // each copy needs a fchmod for them
};

const modecase cases[] = {
    {"umask 022, 0644", 022, 0644, false},
    {"umask 022, 0750", 022, 0750, false},
    {"umask 0, 0666", 0, 0666, false},
    {"umask 077, 0644: the umask takes bits the snapshot keeps", 077, 0644, true},
    {"umask 027, 0604", 027, 0604, true},
};

class fewercalls : public tracedprogramdir {};

TEST_F(fewercalls, onecloneaskedpairandnorepeatedstatus) {
#ifndef KESTROW_LINUX
  GTEST_SKIP() << "the portable code makes named temporary files and sets their bits itself";
#endif
  constexpr int files = 40;
  std::vector<fs::path> sources;
  for (int i = 0; i < files; ++i) {
    char name[32];
    snprintf(name, sizeof name, "many/f%02d.txt", i);
    sources.push_back(make(name, "file " + std::to_string(i), 60));
  }
  list((src / "many" / "*").string() + "\n");
  fs::create_directories(prog / "files");
  struct statfs sf;
  ASSERT_EQ(statfs((prog / "files").c_str(), &sf), 0);
  const bool clones = static_cast<long>(sf.f_type) == XFS_SUPER_MAGIC ||
                      static_cast<long>(sf.f_type) == BTRFS_SUPER_MAGIC;
  // The snapshots' folders exist, as after a first day: no copy fails for a
  // missing folder and is made again.
  result first = run();
  ASSERT_EQ(first.status, 0) << first.err;
  const fs::path folder = snap(sources[0], first.date).parent_path();
  int checked = 0;
  for (const modecase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& p : sources)
      fs::remove(snap(p, first.date));
    for (const fs::path& p : sources)
      ASSERT_EQ(chmod(p.c_str(), c.mode), 0);
    hook h;
    h.log = (base / "scratch" / ("calls-" + std::to_string(&c - cases) + ".log")).string();
    runoptions o;
    o.umask = c.umask;
    result r = run(withhook(h, o));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.date, first.date) << "the runs crossed midnight UTC";
    const std::vector<event> events = readlog(h.log);
    std::map<std::string, int> calls;
    int snapshotstatus = 0;
    std::map<std::string, int> sourcestatus;
    for (const event& e : events) {
      ++calls[e.call];
      // The copies: unnamed ("#<inode> (deleted)") or under their names;
      // not the folder they go into, whose status is read once.
      if (e.call == "fstat" && e.arg.rfind(folder.string() + "/", 0) == 0)
        ++snapshotstatus;
      if (e.call == "fstat" && e.arg.rfind((src / "many").string() + "/", 0) == 0)
        ++sourcestatus[e.arg];
    }
    if (!clones) {
      EXPECT_EQ(calls["ioctl"], 1) << "a clone asked for every file, or never";
    }
    EXPECT_EQ(calls["fchmod"], c.fchmodded ? files : 0) << "fchmods of the copies";
    EXPECT_EQ(snapshotstatus, 0) << "the status of a copy was read";
    EXPECT_EQ(sourcestatus.size(), static_cast<size_t>(files));
    for (const auto& [path, n] : sourcestatus)
      EXPECT_EQ(n, 2) << "status readings of " << path;
    int wrongmode = 0;
    for (const fs::path& p : sources) {
      struct stat st;
      ASSERT_EQ(stat(snap(p, r.date).c_str(), &st), 0) << p;
      wrongmode += (st.st_mode & 07777) != c.mode;
      EXPECT_EQ(readfile(snap(p, r.date)), readfile(p));
    }
    EXPECT_EQ(wrongmode, 0) << "snapshots without their sources' permission bits";
    checked += wrongmode == 0;
  }
  figure("umasks and modes whose snapshots keep their sources' bits", checked);
}

}  // namespace
}  // namespace fault
