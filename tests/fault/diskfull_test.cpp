// The snapshot tree on a small tmpfs that fills during a run: the day's
// earlier snapshot of the file that does not fit stays whole, no temporary
// file or space is left behind, the exit status is 2, and the files listed
// before and after it that fit are still copied.
#include <sys/mount.h>
#include <sys/stat.h>

#include "tests/fault/harness.h"

namespace fault {
namespace {

struct diskcase {
  const char* name;
  const char* options;  // the tmpfs mount options
  bool earlier;         // the day's snapshots of the first versions exist
  bool inodes;          // no inode is left once the first run is done
  bool notmpfile;       // the file system has no unnamed temporary files
  bool freshfirst;      // the small file listed first gets its new version
  bool freshbig;        // the large file does
  bool freshlast;       // the small file listed last does
};

const diskcase cases[] = {
    {"space runs out mid-copy, replacing", "size=1m", true, false, false, true, false, true},
    {"space runs out mid-copy, first snapshot", "size=1m", false, false, false, true, false, true},
    {"space runs out mid-copy, named temporary file", "size=1m", true, false, true, true, false,
     true},
    {"no inode left, replacing", "size=8m", true, true, false, false, false, false},
    {"no inode left, first snapshot", "size=8m", false, true, false, false, false, false},
    {"no inode left, named temporary file", "size=8m", true, true, true, false, false, false},
};

class diskfull : public programdir {};

TEST_F(diskfull, keepsearliersnapshotsandgoeson) {
  if (!root())
    GTEST_SKIP() << "mounting a small tmpfs for the snapshot tree needs root";
  int tried = 0;
  for (const diskcase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path files = prog / "files";
    std::error_code ec;
    umount2(files.c_str(), MNT_DETACH);
    fs::remove_all(files, ec);
    const std::string why = mounttmpfs(files, c.options);
    if (!why.empty())
      GTEST_SKIP() << why;

    const fs::path first = make("a/first.txt", "first, old", 90);
    const fs::path big = make("big/big.bin", pattern(64 << 10, 5), 90);
    const fs::path last = make("z/last.txt", "last, old", 90);
    list(first.string() + "\n" + big.string() + "\n" + last.string() + "\n");
    hook h;
    h.notmpfile = true;
    const runoptions o = c.notmpfile ? withhook(h) : runoptions();
    std::string date = utcdate();
    if (c.earlier) {
      result r = run(o);
      ASSERT_EQ(r.status, 0) << r.err;
      date = r.date;
    } else {
      // The folders exist; only the files are new.
      for (const fs::path& p : {first, big, last})
        fs::create_directories(snap(p, date).parent_path());
    }
    if (c.inodes) {
      const std::string full = "nr_inodes=" + std::to_string(usedinodes(files));
      ASSERT_EQ(
          mount("tmpfs", files.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, full.c_str()),
          0)
          << full;
    }

    writefile(first, "first, new");
    setage(first, 30);
    const std::string bigger = pattern(3 << 20, 6);
    writefile(big, bigger);
    setage(big, 30);
    writefile(last, "last, new");
    setage(last, 30);
    const auto before = outside();

    result r = run(o);
    ++tried;
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out + r.err, "");
    std::vector<fs::path> present;
    const struct {
      fs::path source;
      bool fresh;
      std::string oldc, newc;
    } want[] = {
        {first, c.freshfirst, "first, old", "first, new"},
        {big, c.freshbig, pattern(64 << 10, 5), bigger},
        {last, c.freshlast, "last, old", "last, new"},
    };
    for (const auto& w : want) {
      const fs::path s = snap(w.source, r.date);
      if (w.fresh) {
        EXPECT_TRUE(readfile(s) == w.newc) << s;
        present.push_back(w.source);
      } else if (c.earlier) {
        EXPECT_TRUE(readfile(s) == w.oldc) << s << ": the earlier snapshot was damaged";
        present.push_back(w.source);
      } else {
        EXPECT_FALSE(fs::exists(s, ec)) << s;
      }
    }
    EXPECT_EQ(snapshotfiles(), expected(present, r.date)) << "a temporary or partial file is left";
    // Space held by nothing that has a name would be a leaked temporary file.
    long long held = 0;
    for (const fs::path& p : present) {
      struct stat st;
      if (stat(snap(p, r.date).c_str(), &st) == 0)
        held += static_cast<long long>(st.st_blocks) * 512;
    }
    EXPECT_EQ(usedbytes(files), held) << "space is still held after the run";
    EXPECT_EQ(outside(), before) << "something outside files/ changed";
  }
  figure("disk-full cases", tried);
}

}  // namespace
}  // namespace fault
