// The rule by which a snapshot is kept as it is (platform/posix/unchanged.cpp):
// each of its conditions on two statuses, the granularity of each file
// system's stamps, and the rule on real files of this machine's /tmp and
// /dev/shm, one file system and two.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/posix/flavour.h"
#include "platform/posix/unchanged.h"
#include "tests/posix/posixtest.h"

namespace {

namespace fs = std::filesystem;

#ifdef KESTROW_LINUX
constexpr long long tick = 4000000;  // the granularity the table's rule allows for

// A source and its snapshot that the rule keeps: the snapshot born 10 ms
// after the source's last change, everything else the same.
struct pair {
  struct statx src = {}, dst = {};
  pair() {
    src.stx_mask = STATX_BASIC_STATS;
    src.stx_mode = S_IFREG | 0644;
    src.stx_dev_major = 254;
    src.stx_dev_minor = 0;
    src.stx_ino = 1000;
    src.stx_nlink = 1;
    src.stx_size = 4096;
    src.stx_mtime = {1798000000, 123456789, 0};
    src.stx_ctime = {1798000100, 500000000, 0};
    dst = src;
    dst.stx_mask = STATX_BASIC_STATS | STATX_BTIME;
    dst.stx_ino = 2000;
    dst.stx_btime = {1798000100, 510000000, 0};
    dst.stx_ctime = dst.stx_btime;
  }
};

TEST(unchangedrule, eachcondition) {
  const struct {
    const char* what;
    std::function<void(pair*)> make;
    bool kept;
  } cases[] = {
      {"everything the same, born 10 ms after the change", [](pair*) {}, true},
      {"born 1 ns more than a tick after the change",
       [](pair* p) {
         p->dst.stx_btime = {1798000100, 504000001, 0};
       },
       true},
      {"born exactly a tick after the change",
       [](pair* p) {
         p->dst.stx_btime = {1798000100, 504000000, 0};
       },
       false},
      {"born within a tick of the change",
       [](pair* p) {
         p->dst.stx_btime = {1798000100, 502000000, 0};
       },
       false},
      {"born at the change", [](pair* p) { p->dst.stx_btime = p->src.stx_ctime; }, false},
      {"born before the change",
       [](pair* p) {
         p->dst.stx_btime = {1798000000, 0, 0};
       },
       false},
      {"a tick that carries into the next second",
       [](pair* p) {
         p->src.stx_ctime = {1798000100, 999000000, 0};
         p->dst.stx_btime = {1798000101, 3000001, 0};
       },
       true},
      {"a tick that carries into the next second, not passed",
       [](pair* p) {
         p->src.stx_ctime = {1798000100, 999000000, 0};
         p->dst.stx_btime = {1798000101, 3000000, 0};
       },
       false},
      {"no birth time reported", [](pair* p) { p->dst.stx_mask &= ~STATX_BTIME; }, false},
      {"no status-change time reported of the source",
       [](pair* p) { p->src.stx_mask &= ~STATX_CTIME; }, false},
      {"the snapshot a link", [](pair* p) { p->dst.stx_mode = S_IFLNK | 0777; }, false},
      {"the source no regular file", [](pair* p) { p->src.stx_mode = S_IFIFO | 0644; }, false},
      {"another device (major)", [](pair* p) { p->dst.stx_dev_major = 8; }, false},
      {"another device (minor)", [](pair* p) { p->dst.stx_dev_minor = 1; }, false},
      {"the snapshot is the source", [](pair* p) { p->dst.stx_ino = p->src.stx_ino; }, false},
      {"one byte longer", [](pair* p) { p->dst.stx_size += 1; }, false},
      {"last-write time 1 ns off", [](pair* p) { p->dst.stx_mtime.tv_nsec += 1; }, false},
      {"last-write time a second off", [](pair* p) { p->dst.stx_mtime.tv_sec -= 1; }, false},
      {"other permission bits", [](pair* p) { p->dst.stx_mode = S_IFREG | 0600; }, false},
      {"a set-user-id bit on the snapshot, which no copy sets",
       [](pair* p) { p->dst.stx_mode = S_IFREG | 04644; }, false},
      {"a set-user-id bit on the source, which the copy leaves out",
       [](pair* p) { p->src.stx_mode = S_IFREG | 04644; }, true},
      {"times before 1970",
       [](pair* p) {
         p->src.stx_mtime = {-100, 5, 0};
         p->dst.stx_mtime = p->src.stx_mtime;
         p->src.stx_ctime = {-50, 0, 0};
         p->dst.stx_btime = {-49, 0, 0};
       },
       true},
      {"a status-change time at the end of time",
       [](pair* p) {
         p->src.stx_ctime = {INT64_MAX, 999999999, 0};
         p->dst.stx_btime = {INT64_MAX, 999999999, 0};
       },
       false},
  };
  for (const auto& c : cases) {
    pair p;
    c.make(&p);
    EXPECT_EQ(provedunchanged(p.src, p.dst, tick), c.kept) << c.what;
  }
  // A granularity the rule cannot take is taken as the coarsest, 2 s.
  for (const long long g : {-1ll, 3000000000ll}) {
    pair p;
    p.dst.stx_btime = {1798000101, 600000000, 0};
    EXPECT_FALSE(provedunchanged(p.src, p.dst, g)) << g << ": born 1.1 s after";
    p.dst.stx_btime = {1798000102, 500000000, 0};
    EXPECT_FALSE(provedunchanged(p.src, p.dst, g)) << g << ": born 2 s after";
    p.dst.stx_btime = {1798000102, 500000001, 0};
    EXPECT_TRUE(provedunchanged(p.src, p.dst, g)) << g << ": born 2 s and 1 ns after";
  }
}

TEST(unchangedrule, granularityoffilesystems) {
  const struct {
    const char* what;
    long long fstype, tick, granularity;
  } cases[] = {
      {"ext4", EXT4_SUPER_MAGIC, 4000000, 4000000},
      {"XFS", XFS_SUPER_MAGIC, 1000000, 1000000},
      {"btrfs", BTRFS_SUPER_MAGIC, 4000000, 4000000},
      {"tmpfs", TMPFS_MAGIC, 10000000, 10000000},
      {"FAT", MSDOS_SUPER_MAGIC, 4000000, 2000000000},
      {"NFS", NFS_SUPER_MAGIC, 4000000, 2000000000},
      {"SMB", 0xFE534D42, 4000000, 2000000000},
      {"an unknown one", 0x12345678, 4000000, 2000000000},
      {"ext4 with no tick to be had", EXT4_SUPER_MAGIC, 0, 2000000000},
      {"ext4 with a tick over 2 s", EXT4_SUPER_MAGIC, 3000000000ll, 2000000000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stampgranularity(c.fstype, c.tick), c.granularity) << c.what;
}
#endif

// Whether the file system of dir reports birth times.
bool reportsbirth(const fs::path& dir) {
  const fs::path probe = dir / "birth";
  writefile(probe, "x");
  struct statx st;
  const bool birth =
      statx(AT_FDCWD, probe.c_str(), 0, STATX_BTIME, &st) == 0 && (st.stx_mask & STATX_BTIME) != 0;
  fs::remove(probe);
  return birth;
}

long long nanoseconds(const struct statx_timestamp& t) {
  return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A copy of src made at dst by hand, with its size, last-write time and
// mode, made again until it is born more than 10 ms after src's last
// change, the most a tick of the coarse clock takes on a common kernel
// (HZ=100). False when that did not come about in many tries, or birth
// times are not reported there.
bool copybornafter(const fs::path& src, const fs::path& dst) {
  struct statx s;
  if (statx(AT_FDCWD, src.c_str(), 0, STATX_BASIC_STATS, &s) != 0)
    return false;
  for (int tries = 0; tries < 1000000; ++tries) {
    fs::remove(dst);
    writefile(dst, readfile(src));
    if (chmod(dst.c_str(), s.stx_mode & 0777) != 0)
      return false;
    const struct timespec times[2] = {
        {0, UTIME_OMIT},
        {static_cast<time_t>(s.stx_mtime.tv_sec), static_cast<long>(s.stx_mtime.tv_nsec)}};
    if (utimensat(AT_FDCWD, dst.c_str(), times, 0) != 0)
      return false;
    struct statx d;
    if (statx(AT_FDCWD, dst.c_str(), 0, STATX_BTIME, &d) != 0 || !(d.stx_mask & STATX_BTIME))
      return false;
    if (nanoseconds(s.stx_ctime) + 10000000 < nanoseconds(d.stx_btime))
      return true;
  }
  return false;
}

// A folder on /dev/shm (a tmpfs on most systems), removed with the test.
class unchanged : public tempfolder {
 protected:
  void SetUp() override {
    tempfolder::SetUp();
    char tmpl[] = "/dev/shm/kestrow-posix-XXXXXX";
    if (fs::is_directory("/dev/shm") && mkdtemp(tmpl))
      away = tmpl;
  }
  void TearDown() override {
    if (!away.empty())
      removetree(away);
    tempfolder::TearDown();
  }

  static dev_t devof(const fs::path& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_dev : 0;
  }

  fs::path away;
};

// What this machine's temporary folder and /dev/shm report, and the rule on
// real files: a copy with the source's size, time and mode, born well after
// the source's last change, is kept on the source's own file system (also
// when the source is reached through a link) and not from another; a link
// or a hard link in its place is not kept, nor a missing one.
TEST_F(unchanged, realfiles) {
  const bool tmpbirth = reportsbirth(root);
  const bool awaybirth = !away.empty() && reportsbirth(away);
  printf("birth times reported: %s %s, %s %s\n", root.c_str(), tmpbirth ? "yes" : "no",
         away.empty() ? "/dev/shm (none)" : away.c_str(), awaybirth ? "yes" : "no");
  const fs::path src = root / "source.txt";
  writefile(src, "the source's content");
  fileid id;
  const fs::path dst = root / "snapshot.txt";
  EXPECT_FALSE(snapshotunchanged(src.c_str(), dst.c_str(), &id)) << "no snapshot at all";
#ifdef KESTROW_LINUX
  if (!tmpbirth)
    GTEST_SKIP() << root << " reports no birth times: every snapshot is copied there";
  ASSERT_TRUE(copybornafter(src, dst));
  EXPECT_TRUE(snapshotunchanged(src.c_str(), dst.c_str(), &id)) << "a proven copy";
  struct stat st;
  ASSERT_EQ(stat(src.c_str(), &st), 0);
  EXPECT_EQ(id.volume, static_cast<uint64_t>(st.st_dev)) << "the source's identity";
  EXPECT_EQ(id.index, static_cast<uint64_t>(st.st_ino)) << "the source's identity";
  const fs::path tosrc = root / "tosource";
  fs::create_symlink(src, tosrc);
  EXPECT_TRUE(snapshotunchanged(tosrc.c_str(), dst.c_str(), &id)) << "a source reached by a link";
  fs::remove(dst);
  fs::create_symlink(src, dst);
  EXPECT_FALSE(snapshotunchanged(src.c_str(), dst.c_str(), &id)) << "a link to the source";
  fs::remove(dst);
  fs::create_hard_link(src, dst);
  EXPECT_FALSE(snapshotunchanged(src.c_str(), dst.c_str(), &id)) << "a hard link of the source";
  fs::remove(dst);
  if (!awaybirth || devof(away) == devof(root))
    GTEST_SKIP() << "no second file system with birth times at /dev/shm";
  const fs::path far = away / "source.txt";
  writefile(far, "the source's content");
  ASSERT_TRUE(copybornafter(far, dst));
  EXPECT_FALSE(snapshotunchanged(far.c_str(), dst.c_str(), &id))
      << "a copy on another file system than its source";
  const fs::path near = away / "snapshot.txt";
  ASSERT_TRUE(copybornafter(far, near));
  EXPECT_TRUE(snapshotunchanged(far.c_str(), near.c_str(), &id)) << "the same on the source's own";
#else
  // What the Linux code would keep, the portable code copies.
  if (!tmpbirth)
    GTEST_SKIP() << root << " reports no birth times";
  ASSERT_TRUE(copybornafter(src, dst));
  EXPECT_FALSE(snapshotunchanged(src.c_str(), dst.c_str(), &id)) << "the portable code copies";
#endif
}

}  // namespace
