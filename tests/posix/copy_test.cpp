// The POSIX CopyFileA (platform/posix/copy.cpp): each way of moving the data
// (clone, copy_file_range, read/write) is forced in turn and must give the
// same result: the source's bytes, permission bits and last-write time at
// dst, put there whole, with no temporary file left beside it, whether the
// copy succeeds or fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/copyways.h"

#include "tests/testfiles.h"

namespace fs = std::filesystem;

namespace {

const char* wayname(unsigned way) {
  switch (way) {
    case copyway_clone:
      return "clone";
    case copyway_range:
      return "copy_file_range";
    case copyway_readwrite:
      return "read/write";
    case copyway_all:
      return "any way";
  }
  return "?";
}

// Allows CopyFileA only the given ways while it lives.
class forceways {
 public:
  explicit forceways(unsigned ways) : before_(setcopyways(ways)) {}
  ~forceways() { setcopyways(before_); }

 private:
  unsigned before_;
};

// A source file with a last-write time that has nanoseconds and an unusual
// mode, so that both are seen to be carried over.
fs::path makesource(const fs::path& p, const std::string& bytes, mode_t mode) {
  writefile(p, bytes);
  const struct timespec times[2] = {{1289347200, 5}, {1289347200 + 12345, 987654321}};
  EXPECT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  EXPECT_EQ(chmod(p.c_str(), mode), 0);
  return p;
}

// Whether dst holds src's bytes, mode bits and last-write time.
::testing::AssertionResult samefile(const fs::path& src, const fs::path& dst) {
  struct stat a, b;
  if (stat(src.c_str(), &a) != 0 || stat(dst.c_str(), &b) != 0)
    return ::testing::AssertionFailure() << "missing " << dst;
  if (!S_ISREG(b.st_mode))
    return ::testing::AssertionFailure() << dst << " is not a regular file";
  if ((a.st_mode & 07777) != (b.st_mode & 07777))
    return ::testing::AssertionFailure()
           << "mode " << std::oct << (b.st_mode & 07777) << " for " << (a.st_mode & 07777);
  if (a.st_mtim.tv_sec != b.st_mtim.tv_sec || a.st_mtim.tv_nsec != b.st_mtim.tv_nsec)
    return ::testing::AssertionFailure()
           << "last-write time " << b.st_mtim.tv_sec << "." << b.st_mtim.tv_nsec << " for "
           << a.st_mtim.tv_sec << "." << a.st_mtim.tv_nsec;
  if (a.st_size != b.st_size)
    return ::testing::AssertionFailure() << "size " << b.st_size << " for " << a.st_size;
  // Compared as a flag: a mismatch of megabytes is no help printed.
  if (readfile(src) != readfile(dst))
    return ::testing::AssertionFailure() << "the bytes differ";
  return ::testing::AssertionSuccess();
}

// The names in dir; a temporary file left behind shows up here.
std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(dir))
    out.insert(e.path().filename().string());
  return out;
}

// Whether any extent of the file at p shares its blocks with another file.
bool sharesblocks(const fs::path& p) {
  int fd = open(p.c_str(), O_RDONLY);
  if (fd < 0)
    return false;
  constexpr unsigned count = 32;
  std::vector<char> buf(sizeof(struct fiemap) + count * sizeof(struct fiemap_extent));
  struct fiemap* fm = reinterpret_cast<struct fiemap*>(buf.data());
  fm->fm_start = 0;
  fm->fm_length = FIEMAP_MAX_OFFSET;
  fm->fm_flags = FIEMAP_FLAG_SYNC;
  fm->fm_extent_count = count;
  bool shared = false;
  if (ioctl(fd, FS_IOC_FIEMAP, fm) == 0) {
    for (unsigned i = 0; i < fm->fm_mapped_extents; ++i)
      shared = shared || (fm->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED);
  }
  close(fd);
  return shared;
}

// Whether copy_file_range works between two files of dir; some file systems
// and old kernels do not offer it.
bool rangecopyworks(const fs::path& dir) {
  writefile(dir / "probe-in", "probe");
  int in = open((dir / "probe-in").c_str(), O_RDONLY);
  int out = open((dir / "probe-out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  bool works = in >= 0 && out >= 0 && copy_file_range(in, nullptr, out, nullptr, 5, 0) == 5;
  close(in);
  close(out);
  fs::remove(dir / "probe-in");
  fs::remove(dir / "probe-out");
  return works;
}

// Runs a program found on PATH (or in the sbin folders), its output
// discarded; true when it exits with status 0.
bool runquiet(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    const char* path = getenv("PATH");
    std::string full = std::string(path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
    setenv("PATH", full.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int ws = 0;
  return pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
}

class copytest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = maketempdir("kestrow-copy-");
    ASSERT_FALSE(root.empty());
  }
  void TearDown() override {
    if (!mounted.empty()) {
      EXPECT_EQ(umount2(mounted.c_str(), 0), 0) << "could not unmount " << mounted;
    }
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Mounts a file system that can clone (XFS, else btrfs) from a sparse image
  // under root and returns the folder it is mounted at; empty, with the
  // reason in why, where the machine does not allow it.
  fs::path mountreflinkfs(std::string* why) {
    if (geteuid() != 0) {
      *why = "not running as root, so no file system image can be mounted";
      return fs::path();
    }
    const struct {
      const char* mkfs;
      const char* size;
      long magic;
    } kinds[] = {
        {"mkfs.xfs", "320M", XFS_SUPER_MAGIC},
        {"mkfs.btrfs", "128M", BTRFS_SUPER_MAGIC},
    };
    const fs::path mnt = root / "mnt";
    fs::create_directories(mnt);
    *why = "neither mkfs.xfs (xfsprogs) nor mkfs.btrfs (btrfs-progs) made an image that mounts";
    for (const auto& k : kinds) {
      const std::string image = (root / (std::string(k.mkfs) + ".img")).string();
      if (!runquiet({"truncate", "-s", k.size, image}) || !runquiet({k.mkfs, "-q", image}))
        continue;
      if (!runquiet({"mount", "-o", "loop", image, mnt.string()})) {
        *why = std::string("an image made by ") + k.mkfs +
               " could not be loop-mounted (no loop devices here?)";
        continue;
      }
      mounted = mnt.string();
      struct statfs sf;
      if (statfs(mnt.c_str(), &sf) == 0 && static_cast<long>(sf.f_type) == k.magic)
        return mnt;
      umount2(mounted.c_str(), 0);
      mounted.clear();
    }
    return fs::path();
  }

  fs::path root;
  std::string mounted;
};

// The way forced gives a complete copy, for sizes around the buffer of the
// read/write loop, also over an existing read-only snapshot.
void checkway(const fs::path& dir, unsigned way) {
  const struct {
    size_t size;
    mode_t mode;
  } files[] = {
      {1, 0640},
      {4096, 0444},
      {(1u << 20) - 1, 0600},
      {(3u << 20) + 7, 0751},
  };
  forceways only(way);
  for (const auto& f : files) {
    const std::string what = std::string(wayname(way)) + ", " + std::to_string(f.size) + " bytes";
    fs::path src = makesource(dir / "src.dat", pattern(f.size, 1), f.mode);
    fs::path dst = dir / "out" / "src.20101110.dat";
    fs::create_directories(dst.parent_path());
    ASSERT_TRUE(CopyFileA(src.c_str(), dst.c_str(), FALSE)) << what;
    EXPECT_TRUE(samefile(src, dst)) << what;
    if (way != copyway_all) {
      EXPECT_EQ(lastcopyway(), way) << what;
    }
    // A second copy of changed content replaces the first, read-only or not.
    ASSERT_EQ(chmod(src.c_str(), 0644), 0);
    makesource(src, pattern(f.size / 2 + 3, 2), f.mode);
    ASSERT_TRUE(CopyFileA(src.c_str(), dst.c_str(), FALSE)) << what << ", replacing";
    EXPECT_TRUE(samefile(src, dst)) << what << ", replacing";
    EXPECT_EQ(names(dst.parent_path()), std::set<std::string>{"src.20101110.dat"}) << what;
    ASSERT_EQ(chmod(src.c_str(), 0644), 0);
    fs::remove_all(dir / "out");
  }
}

// A source that reports a size of 0 is read, whatever way was asked for: a
// pseudo-file has content that only reading finds.
TEST_F(copytest, sizezerosourcesareread) {
  const fs::path empty = makesource(root / "empty", "", 0644);
  const struct {
    fs::path src;
    bool hascontent;
  } cases[] = {
      {empty, false},
      {"/proc/self/stat", true},
  };
  forceways only(copyway_range);
  for (const auto& c : cases) {
    struct stat st;
    ASSERT_EQ(stat(c.src.c_str(), &st), 0) << c.src;
    ASSERT_EQ(st.st_size, 0) << c.src;
    const fs::path dst = root / "copy";
    ASSERT_TRUE(CopyFileA(c.src.c_str(), dst.c_str(), FALSE)) << c.src;
    EXPECT_EQ(lastcopyway(), unsigned{copyway_readwrite}) << c.src;
    const std::string got = readfile(dst);
    EXPECT_EQ(!got.empty(), c.hascontent) << c.src << ": " << got.size() << " bytes";
    if (c.hascontent) {
      // The first field of /proc/self/stat is the process id.
      EXPECT_EQ(got.substr(0, got.find(' ')), std::to_string(getpid()));
    }
    fs::remove(dst);
  }
}

// CopyFileA(src, dst, FALSE) in a child process that an alarm ends after 10
// seconds, so that a call that blocks (an open that waits for a FIFO's
// writer, say) fails its test in seconds rather than at the suite's timeout.
// "copied", "refused", or what stopped the call.
const char* const blocked = "blocked for 10 seconds";
std::string copywithdeadline(const fs::path& src, const fs::path& dst) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(10);
    _exit(CopyFileA(src.c_str(), dst.c_str(), FALSE) ? 0 : 1);
  }
  int ws = 0;
  if (pid < 0 || waitpid(pid, &ws, 0) != pid)
    return "not run";
  if (WIFEXITED(ws))
    return WEXITSTATUS(ws) == 0 ? "copied" : "refused";
  if (WIFSIGNALED(ws) && WTERMSIG(ws) == SIGALRM)
    return blocked;
  return "ended by signal " + std::to_string(WIFSIGNALED(ws) ? WTERMSIG(ws) : 0);
}

// What CopyFileA refuses: it fails, creates nothing and leaves an existing
// destination as it was. None of it may block.
TEST_F(copytest, refusals) {
  const fs::path file = makesource(root / "file.txt", "file", 0644);
  const fs::path fifo = root / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  fs::create_directories(root / "dir");
  fs::create_symlink(root / "missing", root / "dangling");
  fs::create_symlink(fifo, root / "tofifo");
  fs::create_directories(root / "out" / "isdir");
  writefile(root / "out" / "kept.txt", "kept");
  const struct {
    fs::path src, dst;
  } cases[] = {
      {root / "missing", root / "out/a"},
      {root / "dir", root / "out/a"},
      {fifo, root / "out/a"},
      {root / "tofifo", root / "out/a"},
      {root / "dangling", root / "out/a"},
      {"/dev/null", root / "out/a"},
      {file, root / "out/isdir"},
      {file, root / "out/nofolder/a"},
      {root / "missing", root / "out/kept.txt"},
      {fifo, root / "out/kept.txt"},
  };
  const std::set<std::string> before = names(root / "out");
  for (const auto& c : cases) {
    const std::string got = copywithdeadline(c.src, c.dst);
    // One call that blocks tells enough; the others would wait as long.
    ASSERT_NE(got, blocked) << c.src << " to " << c.dst;
    EXPECT_EQ(got, "refused") << c.src << " to " << c.dst;
    EXPECT_EQ(names(root / "out"), before) << c.src << " to " << c.dst;
    EXPECT_TRUE(fs::is_directory(root / "out/isdir"));
    EXPECT_EQ(readfile(root / "out/kept.txt"), "kept") << c.src << " to " << c.dst;
  }
  // A link to a regular file is copied as the file.
  fs::create_symlink(file, root / "tofile");
  ASSERT_TRUE(CopyFileA((root / "tofile").c_str(), (root / "out/a").c_str(), FALSE));
  EXPECT_TRUE(samefile(file, root / "out/a"));
  EXPECT_FALSE(fs::is_symlink(root / "out/a"));
}

// With failIfExists set, an existing destination is kept and the call fails;
// a new one is written.
TEST_F(copytest, failifexists) {
  const fs::path src = makesource(root / "src.txt", "new", 0644);
  writefile(root / "old.txt", "old");
  EXPECT_FALSE(CopyFileA(src.c_str(), (root / "old.txt").c_str(), TRUE));
  EXPECT_EQ(readfile(root / "old.txt"), "old");
  EXPECT_TRUE(CopyFileA(src.c_str(), (root / "fresh.txt").c_str(), TRUE));
  EXPECT_TRUE(samefile(src, root / "fresh.txt"));
  EXPECT_EQ(names(root), (std::set<std::string>{"src.txt", "old.txt", "fresh.txt"}));
}

// The file system refuses bytes beyond a size (as a full disk refuses them):
// a copy in any way fails partway, after a short write, and the snapshot it
// was to replace stays whole, with no temporary file beside it.
class filesizelimit {
 public:
  explicit filesizelimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &before_);
    oldhandler_ = signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = before_;
    rl.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &rl);
  }
  ~filesizelimit() {
    setrlimit(RLIMIT_FSIZE, &before_);
    signal(SIGXFSZ, oldhandler_);
  }

 private:
  struct rlimit before_;
  void (*oldhandler_)(int);
};

void checkfailedcopykeepssnapshot(const fs::path& dir, unsigned way) {
  const fs::path src = makesource(dir / "big.dat", pattern((2u << 20) + 11, 1), 0644);
  const fs::path dst = dir / "out" / "big.20101110.dat";
  fs::create_directories(dst.parent_path());
  writefile(dst, "the morning's snapshot");
  forceways only(way);
  bool copied;
  {
    filesizelimit limit((64u << 10) + 100);
    copied = CopyFileA(src.c_str(), dst.c_str(), FALSE) != 0;
  }
  EXPECT_FALSE(copied) << wayname(way);
  EXPECT_TRUE(readfile(dst) == "the morning's snapshot") << wayname(way) << ": snapshot damaged";
  EXPECT_EQ(names(dst.parent_path()), std::set<std::string>{"big.20101110.dat"}) << wayname(way);
  // Without the limit the same copy goes through.
  ASSERT_TRUE(CopyFileA(src.c_str(), dst.c_str(), FALSE)) << wayname(way);
  EXPECT_TRUE(samefile(src, dst)) << wayname(way);
  fs::remove_all(dst.parent_path());
}

// Each way of moving the data, forced for a whole test; "fastest" allows
// them all, as the program does.
class copybyway : public copytest, public ::testing::WithParamInterface<unsigned> {
 protected:
  void SetUp() override {
    copytest::SetUp();
    if (HasFatalFailure())
      return;
    if (GetParam() == copyway_range && !rangecopyworks(root))
      GTEST_SKIP() << "copy_file_range path untested: it does not work in " << root;
  }
};

TEST_P(copybyway, copies) {
  checkway(root, GetParam());
  if (GetParam() == copyway_all && rangecopyworks(root)) {
    EXPECT_NE(lastcopyway(), unsigned{copyway_readwrite})
        << "read/write used where copy_file_range works";
  }
}

TEST_P(copybyway, failedcopykeepssnapshot) {
  checkfailedcopykeepssnapshot(root, GetParam());
}

INSTANTIATE_TEST_SUITE_P(ways, copybyway,
                         ::testing::Values(copyway_readwrite, copyway_range, copyway_all),
                         [](const ::testing::TestParamInfo<unsigned>& info) -> std::string {
                           switch (info.param) {
                             case copyway_readwrite:
                               return "readwrite";
                             case copyway_range:
                               return "copyfilerange";
                             default:
                               return "fastest";
                           }
                         });

// On a file system that can clone, the default copy shares the source's
// blocks instead of writing them again; the other ways, forced, write them.
TEST_F(copytest, clonesharesblocks) {
  std::string why;
  const fs::path mnt = mountreflinkfs(&why);
  if (mnt.empty())
    GTEST_SKIP() << "clone path untested: " << why;
  const struct {
    unsigned ways, used;
    bool shared;
  } cases[] = {
      {copyway_all, copyway_clone, true},
      {copyway_clone, copyway_clone, true},
      {copyway_readwrite, copyway_readwrite, false},
  };
  const fs::path src = makesource(mnt / "big.dat", pattern((4u << 20) + 5, 1), 0640);
  ASSERT_FALSE(sharesblocks(src)) << "a fresh file shares nothing yet";
  for (const auto& c : cases) {
    const fs::path dst = mnt / "files" / "big.20101110.dat";
    fs::create_directories(dst.parent_path());
    forceways only(c.ways);
    ASSERT_TRUE(CopyFileA(src.c_str(), dst.c_str(), FALSE)) << wayname(c.ways);
    EXPECT_EQ(lastcopyway(), c.used) << wayname(c.ways);
    EXPECT_TRUE(samefile(src, dst)) << wayname(c.ways);
    EXPECT_EQ(sharesblocks(dst), c.shared) << wayname(c.ways);
    // Replacing a snapshot by a clone works as by any other way.
    ASSERT_TRUE(CopyFileA(src.c_str(), dst.c_str(), FALSE)) << wayname(c.ways);
    EXPECT_EQ(names(dst.parent_path()), std::set<std::string>{"big.20101110.dat"});
    fs::remove_all(dst.parent_path());
  }
  // A clone that fails partway (past the size limit) keeps the snapshot too.
  checkfailedcopykeepssnapshot(mnt, copyway_clone);
}

// A way that the file system cannot do, when it is the only one allowed,
// makes the copy fail cleanly instead of writing anything.
TEST_F(copytest, forcedwaythatcannotworkfails) {
  const fs::path src = makesource(root / "src.dat", pattern(10000, 1), 0644);
  const fs::path dst = root / "out" / "src.dat";
  fs::create_directories(dst.parent_path());
  writefile(dst, "kept");
  {
    forceways only(copyway_clone);
    if (CopyFileA(src.c_str(), dst.c_str(), FALSE))
      GTEST_SKIP() << root << " can clone; this case needs one that cannot";
  }
  EXPECT_EQ(readfile(dst), "kept");
  EXPECT_EQ(names(dst.parent_path()), std::set<std::string>{"src.dat"});
  {
    forceways none(0);
    EXPECT_FALSE(CopyFileA(src.c_str(), dst.c_str(), FALSE)) << "no way allowed";
  }
  EXPECT_EQ(readfile(dst), "kept");
}

}  // namespace
