// The POSIX snapshot (platform/posix/snapshot.cpp, with the temporary file
// of tempfile.cpp and the data copy of copydata.cpp), through the calls the
// run makes: each test stages a snapshot and commits it, then checks the
// result. Each way of moving the data (clone, copy_file_range, read/write) is
// forced in turn and must give the same result: the source's bytes,
// permission bits and last-write time at dst, put there whole, with no
// temporary file left beside it, whether the copy succeeds or fails. Also
// its edges: a staged snapshot is in place only once committed, a file over
// the file-size limit fails alone, holes stay holes, temporary files of runs
// long gone are swept away, and a failure is told by the last error the run
// reads.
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

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/flavour.h"
#include "platform/tempname.h"

#include "tests/posix/copyways.h"
#include "tests/posix/posixtest.h"
#include "tests/support/testfiles.h"

namespace fs = std::filesystem;

namespace {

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

class copytest : public tempfolder {
 protected:
  void TearDown() override {
    if (!mounted.empty()) {
      EXPECT_EQ(umount2(mounted.c_str(), 0), 0) << "could not unmount " << mounted;
    }
    tempfolder::TearDown();
  }

  // A file system that can clone under root (posixtest.h), unmounted after
  // the test.
  fs::path mountreflinkfs(std::string* why) { return ::mountreflinkfs(root, &mounted, why); }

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
    ASSERT_TRUE(stageandcommit(src.c_str(), dst.c_str())) << what;
    EXPECT_TRUE(samefile(src, dst)) << what;
    if (way != copyway_all) {
      EXPECT_EQ(lastcopyway(), way) << what;
    }
    // A second copy of changed content replaces the first, read-only or not.
    ASSERT_EQ(chmod(src.c_str(), 0644), 0);
    makesource(src, pattern(f.size / 2 + 3, 2), f.mode);
    ASSERT_TRUE(stageandcommit(src.c_str(), dst.c_str())) << what << ", replacing";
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
    ASSERT_TRUE(stageandcommit(c.src.c_str(), dst.c_str())) << c.src;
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

// A snapshot of src at dst, staged and committed in a child process bounded
// in time: "copied", "refused", or what stopped the call.
std::string copywithdeadline(const fs::path& src, const fs::path& dst) {
  const childresult r =
      inchild([&] { return static_cast<uint32_t>(stageandcommit(src.c_str(), dst.c_str())); });
  if (!r.returned)
    return r.why;
  return r.value ? "copied" : "refused";
}

// What a snapshot refuses: it fails, creates nothing and leaves an existing
// destination as it was. None of it may block.
TEST_F(copytest, refusals) {
  const fs::path file = makesource(root / "file.txt", "file", 0644);
  const everykind kinds(root);
  ASSERT_TRUE(kinds.made()) << "cannot make a FIFO and a socket in " << root;
  const fs::path fifo = root / "fifo";
  fs::create_directories(root / "out" / "isdir");
  writefile(root / "out" / "kept.txt", "kept");
  const struct {
    fs::path src, dst;
  } cases[] = {
      {root / "missing", root / "out/a"},  {root / "dir", root / "out/a"},
      {root / "todir", root / "out/a"},    {fifo, root / "out/a"},
      {root / "tofifo", root / "out/a"},   {root / "sock", root / "out/a"},
      {root / "dangling", root / "out/a"}, {"/dev/null", root / "out/a"},
      {root / "tozero", root / "out/a"},   {file, root / "out/isdir"},
      {file, root / "out/nofolder/a"},     {root / "missing", root / "out/kept.txt"},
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
  ASSERT_TRUE(stageandcommit((root / "tofile").c_str(), (root / "out/a").c_str()));
  EXPECT_TRUE(samefile(file, root / "out/a"));
  EXPECT_FALSE(fs::is_symlink(root / "out/a"));
}

// A staged snapshot waits, complete under a temporary name beside its
// place, and only the commit puts it there: until then an earlier snapshot
// stays as it was and a new name does not exist. The commit puts every
// staged snapshot in place and leaves no temporary file.
TEST_F(copytest, inplaceoncecommitted) {
  const fs::path src = makesource(root / "src.txt", "new", 0644);
  const fs::path out = root / "out";
  fs::create_directories(out);
  writefile(out / "old.txt", "old");
  fileid first, second;
  ASSERT_TRUE(stagesnapshot(src.c_str(), (out / "old.txt").c_str(), &first));
  ASSERT_TRUE(stagesnapshot(src.c_str(), (out / "fresh.txt").c_str(), &second));
  // Each staging names the file it copied: the source's device and inode.
  struct stat st;
  ASSERT_EQ(stat(src.c_str(), &st), 0);
  EXPECT_EQ(first.volume, static_cast<uint64_t>(st.st_dev));
  EXPECT_EQ(first.index, static_cast<uint64_t>(st.st_ino));
  EXPECT_TRUE(samefile(first, second));
  EXPECT_EQ(readfile(out / "old.txt"), "old");
  EXPECT_FALSE(fs::exists(out / "fresh.txt"));
  int staged = 0;
  for (const std::string& n : names(out)) {
    uint32_t pid = 0;
    if (tempfilepid(n.c_str(), &pid)) {
      EXPECT_EQ(pid, static_cast<uint32_t>(getpid())) << n;
      EXPECT_EQ(readfile(out / n), "new") << n;
      ++staged;
    }
  }
#ifdef KESTROW_LINUX
  // The copies wait unnamed, held open, until they are flushed: no name of
  // the folder shows them.
  EXPECT_EQ(staged, 0) << "the staged copies were named before they were flushed";
  EXPECT_EQ(names(out), std::set<std::string>{"old.txt"});
#else
  EXPECT_EQ(staged, 2) << "the staged copies are not waiting under temporary names";
#endif
  EXPECT_TRUE(commitsnapshots());
  EXPECT_TRUE(samefile(src, out / "old.txt"));
  EXPECT_TRUE(samefile(src, out / "fresh.txt"));
  EXPECT_EQ(names(out), (std::set<std::string>{"old.txt", "fresh.txt"}));
  // Nothing is left to commit.
  EXPECT_TRUE(commitsnapshots());
  EXPECT_EQ(names(out), (std::set<std::string>{"old.txt", "fresh.txt"}));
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
    copied = stageandcommit(src.c_str(), dst.c_str()) != 0;
  }
  EXPECT_FALSE(copied) << wayname(way);
  EXPECT_TRUE(readfile(dst) == "the morning's snapshot") << wayname(way) << ": snapshot damaged";
  EXPECT_EQ(names(dst.parent_path()), std::set<std::string>{"big.20101110.dat"}) << wayname(way);
  // Without the limit the same copy goes through.
  ASSERT_TRUE(stageandcommit(src.c_str(), dst.c_str())) << wayname(way);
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
#ifndef KESTROW_LINUX
    if (GetParam() == copyway_range)
      GTEST_SKIP() << "the portable code has no copy_file_range way: it reads and writes";
#endif
    if (GetParam() == copyway_range && !rangecopyworks(root))
      GTEST_SKIP() << "copy_file_range path untested: it does not work in " << root;
  }
};

TEST_P(copybyway, copies) {
  checkway(root, GetParam());
#ifdef KESTROW_LINUX
  if (GetParam() == copyway_all && rangecopyworks(root)) {
    EXPECT_NE(lastcopyway(), unsigned{copyway_readwrite})
        << "read/write used where copy_file_range works";
  }
#else
  EXPECT_EQ(lastcopyway(), unsigned{copyway_readwrite}) << "the portable code reads and writes";
#endif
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
// The portable code has no clone: there the default reads and writes, and a
// clone forced fails.
TEST_F(copytest, clonesharesblocks) {
  std::string why;
  const fs::path mnt = mountreflinkfs(&why);
  if (mnt.empty())
    GTEST_SKIP() << "clone path untested: " << why;
  const struct {
    unsigned ways, used;
    bool shared;
  } cases[] = {
#ifdef KESTROW_LINUX
      {copyway_all, copyway_clone, true},
      {copyway_clone, copyway_clone, true},
#else
      {copyway_all, copyway_readwrite, false},
      {copyway_clone, 0, false},
#endif
      {copyway_readwrite, copyway_readwrite, false},
  };
  const fs::path src = makesource(mnt / "big.dat", pattern((4u << 20) + 5, 1), 0640);
  ASSERT_FALSE(sharesblocks(src)) << "a fresh file shares nothing yet";
  for (const auto& c : cases) {
    const fs::path dst = mnt / "files" / "big.20101110.dat";
    fs::create_directories(dst.parent_path());
    forceways only(c.ways);
    if (c.used == 0) {
      EXPECT_FALSE(stageandcommit(src.c_str(), dst.c_str())) << wayname(c.ways);
      EXPECT_FALSE(fs::exists(dst));
      EXPECT_EQ(names(dst.parent_path()), std::set<std::string>{}) << wayname(c.ways);
      fs::remove_all(dst.parent_path());
      continue;
    }
    ASSERT_TRUE(stageandcommit(src.c_str(), dst.c_str())) << wayname(c.ways);
    EXPECT_EQ(lastcopyway(), c.used) << wayname(c.ways);
    EXPECT_TRUE(samefile(src, dst)) << wayname(c.ways);
    EXPECT_EQ(sharesblocks(dst), c.shared) << wayname(c.ways);
    // Replacing a snapshot by a clone works as by any other way.
    ASSERT_TRUE(stageandcommit(src.c_str(), dst.c_str())) << wayname(c.ways);
    EXPECT_EQ(names(dst.parent_path()), std::set<std::string>{"big.20101110.dat"});
    fs::remove_all(dst.parent_path());
  }
  // A clone that fails partway (past the size limit) keeps the snapshot too.
#ifdef KESTROW_LINUX
  checkfailedcopykeepssnapshot(mnt, copyway_clone);
#endif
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
    if (stageandcommit(src.c_str(), dst.c_str()))
      GTEST_SKIP() << root << " can clone; this case needs one that cannot";
  }
  EXPECT_EQ(readfile(dst), "kept");
  EXPECT_EQ(names(dst.parent_path()), std::set<std::string>{"src.dat"});
  {
    forceways none(0);
    EXPECT_FALSE(stageandcommit(src.c_str(), dst.c_str())) << "no way allowed";
  }
  EXPECT_EQ(readfile(dst), "kept");
}

// ---- A file over the file-size limit ----

int xfszcount = 0;
void countxfsz(int) {
  ++xfszcount;
}

// Runs in a process of its own, the first copies of that process under a
// file-size limit of 64 KiB: with SIGXFSZ at its default action (or, with
// handler set, caught by a handler of the caller's), a copy of a larger file
// fails alone, leaving the earlier snapshot and no temporary file, and the
// process goes on to copy a smaller file. Reports each problem on stderr and
// exits with status 0 when there was none.
void copiesunderfilesizelimit(bool handler) {
  int problems = 0;
  auto problem = [&](const std::string& what) {
    fprintf(stderr, "%s\n", what.c_str());
    ++problems;
  };
  const fs::path dir = maketempdir("kestrow-fsize-");
  if (dir.empty()) {
    fprintf(stderr, "no temporary folder\n");
    exit(3);
  }
  const fs::path big = dir / "big.dat";
  const fs::path small = dir / "small.dat";
  writefile(big, pattern(256u << 10, 1));
  writefile(small, pattern(1000, 2));
  const std::vector<unsigned> ways = waysfor(dir);
  fs::create_directories(dir / "out");

  struct sigaction sa = {};
  sa.sa_handler = handler ? countxfsz : SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGXFSZ, &sa, nullptr);
  struct rlimit rl;
  getrlimit(RLIMIT_FSIZE, &rl);
  const struct rlimit original = rl;
  rl.rlim_cur = 64u << 10;
  setrlimit(RLIMIT_FSIZE, &rl);

  for (unsigned way : ways) {
    const std::string w = wayname(way);
    const fs::path dst = dir / "out" / "big.20101110.dat";
    writefile(dst, "the morning's snapshot");
    forceways only(way);
    if (stageandcommit(big.c_str(), dst.c_str()))
      problem(w + ": a file over the size limit was copied");
    if (readfile(dst) != "the morning's snapshot")
      problem(w + ": the earlier snapshot was damaged");
    if (names(dir / "out") != std::set<std::string>{"big.20101110.dat"})
      problem(w + ": something besides the snapshot is left in the folder");
    const fs::path smalldst = dir / "out" / "small.20101110.dat";
    if (!stageandcommit(small.c_str(), smalldst.c_str()) || readfile(smalldst) != readfile(small))
      problem(w + ": the file under the limit was not copied after the one over it");
    fs::remove(smalldst);
  }

  if (handler) {
    struct sigaction now;
    sigaction(SIGXFSZ, nullptr, &now);
    if (now.sa_handler != countxfsz)
      problem("the caller's SIGXFSZ handler was replaced");
    if (xfszcount == 0)
      problem("the handler never saw SIGXFSZ: the limit did not strike");
    fprintf(stderr, "SIGXFSZ caught %d times\n", xfszcount);
  } else {
    struct sigaction now;
    sigaction(SIGXFSZ, nullptr, &now);
    if (now.sa_handler != SIG_IGN)
      problem("SIGXFSZ is not ignored after the first copy");
  }

  // The limit was what failed the copies: without it the same copy works.
  setrlimit(RLIMIT_FSIZE, &original);
  const fs::path dst = dir / "out" / "big.20101110.dat";
  if (!stageandcommit(big.c_str(), dst.c_str()) || readfile(dst) != readfile(big))
    problem("the large file does not copy without the limit either");

  std::error_code ec;
  fs::remove_all(dir, ec);
  exit(problems == 0 ? 0 : 1);
}

// A fresh process is needed: the layer changes SIGXFSZ only before its first
// copy, so each case runs as a death test that starts the test program anew.
TEST(filesizeDeathTest, overlimitfailsalone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Killed by SIGXFSZ, the process would end with that signal instead.
  EXPECT_EXIT(copiesunderfilesizelimit(false), ::testing::ExitedWithCode(0), "");
}

TEST(filesizeDeathTest, callershandleriskept) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(copiesunderfilesizelimit(true), ::testing::ExitedWithCode(0), "SIGXFSZ caught");
}

// ---- Holes stay holes ----

// Whether the file system under dir keeps holes and tells where they are.
bool keepsholes(const fs::path& dir) {
  const fs::path p = dir / "holeprobe";
  int fd = open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  const off_t size = 16 << 20;
  bool ok = ftruncate(fd, size) == 0 && pwrite(fd, "x", 1, 0) == 1 && fsync(fd) == 0;
  struct stat st;
  ok = ok && fstat(fd, &st) == 0 && st.st_blocks * 512 < (1 << 20) &&
       lseek(fd, 0, SEEK_HOLE) < size && lseek(fd, 0, SEEK_DATA) == 0;
  close(fd);
  unlink(p.c_str());
  return ok;
}

// Whether the files at a and b hold the same bytes, compared a block at a
// time: the files here are too large to hold whole.
::testing::AssertionResult samebytes(const fs::path& a, const fs::path& b) {
  FILE* fa = fopen(a.c_str(), "rb");
  FILE* fb = fopen(b.c_str(), "rb");
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  if (!fa || !fb) {
    result = ::testing::AssertionFailure() << "cannot read " << a << " or " << b;
  } else {
    std::vector<char> ba(1 << 20), bb(1 << 20);
    long long at = 0;
    for (;;) {
      const size_t na = fread(ba.data(), 1, ba.size(), fa);
      const size_t nb = fread(bb.data(), 1, bb.size(), fb);
      if (na != nb || memcmp(ba.data(), bb.data(), na) != 0) {
        result = ::testing::AssertionFailure() << "the bytes differ in the MiB at " << at;
        break;
      }
      if (na == 0)
        break;
      at += static_cast<long long>(na);
    }
  }
  if (fa)
    fclose(fa);
  if (fb)
    fclose(fb);
  return result;
}

struct piece {
  off_t at;
  size_t size;
};

// Makes a sparse file of the given size with data only in the pieces, and
// reserved bytes of space allocated past its end.
void makesparse(const fs::path& p, off_t size, const std::vector<piece>& pieces, off_t reserved) {
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << p;
  ASSERT_EQ(ftruncate(fd, size), 0);
  unsigned seed = 7;
  for (const piece& c : pieces) {
    const std::string bytes = pattern(c.size, seed++);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), c.at), static_cast<ssize_t>(bytes.size()));
  }
  if (reserved > 0) {
    ASSERT_EQ(fallocate(fd, FALLOC_FL_KEEP_SIZE, size, reserved), 0) << strerror(errno);
  }
  ASSERT_EQ(fsync(fd), 0);
  close(fd);
}

TEST_F(copytest, sparsefileskeepholes) {
  if (!keepsholes(root))
    GTEST_SKIP() << "the file system of " << root << " does not keep or report holes";
  constexpr off_t mib = 1 << 20;
  const struct {
    const char* name;
    off_t size;
    std::vector<piece> pieces;
    off_t reserved;  // allocated past the end, so that the source has as
                     // many blocks as a file without holes
  } files[] = {
      {"data at the start, in the middle and at the end",
       64 * mib,
       {{0, 4096}, {32 * mib + 100, 5000}, {64 * mib - 3000, 3000}},
       0},
      {"ending in a hole", 64 * mib, {{0, 10}, {20 * mib, 70000}}, 0},
      {"beginning with a hole", 48 * mib + 5, {{40 * mib + 7, 3000}, {48 * mib, 5}}, 0},
      {"all hole", 64 * mib, {}, 0},
      {"a hole, and its size reserved past the end",
       16 * mib,
       {{0, 5000}, {12 * mib, 4096}},
       16 * mib},
  };
  // Blocks the copy may take beyond the data's: room for its own extent
  // tree, far below the megabytes that filled holes would take.
  constexpr blkcnt_t slack = 256;
  const fs::path out = root / "out";
  fs::create_directories(out);
  for (unsigned way : waysfor(root)) {
    for (const auto& f : files) {
      const std::string what = std::string(wayname(way)) + ", " + f.name;
      const fs::path src = root / "sparse.dat";
      makesparse(src, f.size, f.pieces, f.reserved);
      if (HasFatalFailure())
        return;
      const fs::path dst = out / "sparse.20101110.dat";
      forceways only(way);
      ASSERT_TRUE(stageandcommit(src.c_str(), dst.c_str())) << what;
      if (way != copyway_all) {
        EXPECT_EQ(lastcopyway(), way) << what;
      }
      struct stat a, b;
      ASSERT_EQ(stat(src.c_str(), &a), 0);
      ASSERT_EQ(stat(dst.c_str(), &b), 0);
      EXPECT_EQ(b.st_size, a.st_size) << what;
      EXPECT_TRUE(samebytes(src, dst)) << what;
      // The blocks that hold the data: each piece from the start of its
      // first block to the end of its last (a clone shares the reserved
      // ones too, so it is held to the source's count).
      blkcnt_t data = 0;
      for (const piece& c : f.pieces)
        data += ((c.at + static_cast<off_t>(c.size) + 4095) / 4096 - c.at / 4096) * 8;
      const blkcnt_t most = (lastcopyway() == copyway_clone ? a.st_blocks : data) + slack;
      EXPECT_LE(b.st_blocks, most)
          << what << ": the copy takes " << b.st_blocks * 512 << " bytes, its data " << data * 512;
      EXPECT_EQ(names(out), std::set<std::string>{"sparse.20101110.dat"}) << what;
      fs::remove(dst);
    }
  }
}

// A file shorter than the size it reports (a sysfs attribute reports a page)
// is copied as far as it goes: the size reported is not padded on with
// zeros that were never there.
TEST_F(copytest, sourceshorterthanitssizeisnotpadded) {
  fs::path src;
  std::string content;
  for (const char* p : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/power/state",
                        "/sys/kernel/kexec_loaded"}) {
    struct stat st;
    if (stat(p, &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    content = readfile(p);
    if (!content.empty() && static_cast<off_t>(content.size()) < st.st_size) {
      src = p;
      break;
    }
  }
  if (src.empty())
    GTEST_SKIP() << "no readable sysfs file that is shorter than its reported size";
  const fs::path dst = root / "copy";
  for (unsigned way : {copyway_readwrite, copyway_all}) {
    forceways only(way);
    ASSERT_TRUE(stageandcommit(src.c_str(), dst.c_str())) << wayname(way) << ", " << src;
    EXPECT_EQ(fs::file_size(dst), content.size()) << wayname(way) << ", " << src;
    EXPECT_TRUE(readfile(dst) == content) << wayname(way) << ", " << src << ": the bytes differ";
    fs::remove(dst);
  }
}

// ---- Temporary files of runs long gone ----

// The sweep before the first copy into a folder removes the file of a
// process that is gone, and keeps the young file of a process that runs,
// this process's own, and names that are not a temporary file's.
TEST_F(copytest, sweepremovesonlywhatnorunneeds) {
  pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0)
    _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  ASSERT_TRUE(kill(gone, 0) != 0 && errno == ESRCH) << "process " << gone << " is still there";
  auto temp = [](pid_t pid, uint32_t n) { return tempfilename(static_cast<uint32_t>(pid), n); };
  const fs::path out = root / "out";
  fs::create_directories(out);
  const std::string removed = temp(gone, 3);
  const std::set<std::string> kept = {
      temp(getppid(), 1),      temp(1, 2), temp(getpid(), 900), temp(gone, 4) + ".txt",
      temp(gone, 5).substr(1),
  };
  writefile(out / removed, "left by a killed run");
  for (const std::string& n : kept)
    writefile(out / n, "kept");
  ASSERT_EQ(names(out).size(), kept.size() + 1);
  const fs::path src = root / "src.txt";
  writefile(src, "source");
  ASSERT_TRUE(stageandcommit(src.c_str(), (out / "src.20101110.txt").c_str()));
  std::set<std::string> want = kept;
  want.insert("src.20101110.txt");
  EXPECT_EQ(names(out), want);
}

// ---- Why a copy failed ----

// What the child of a last-error case returns instead of a last error.
constexpr uint32_t wascopied = 0xffffffffu;
constexpr uint32_t stayedroot = 0xfffffffeu;

// The last error of a snapshot that fails, in the codes the run tells
// apart: a folder missing on either side is ERROR_PATH_NOT_FOUND (on the
// destination's side the one failure that making its folders mends, so the
// run retries only then), a missing source ERROR_FILE_NOT_FOUND, and what
// is no regular file, or not ours to read or write, ERROR_ACCESS_DENIED.
// Each case runs in a child process, bounded in time, and the permission
// cases as another user; none may leave anything in the destination folder.
TEST_F(copytest, lasterrors) {
  const fs::path file = makesource(root / "file.txt", "file", 0644);
  const everykind kinds(root);
  ASSERT_TRUE(kinds.made()) << "cannot make a FIFO and a socket in " << root;
  const fs::path fifo = root / "fifo";
  fs::create_directories(root / "out");
  fs::create_directories(root / "readonly");
  fs::create_directories(root / "closed");
  makesource(root / "closed" / "file.txt", "file", 0644);
  makesource(root / "secret.txt", "secret", 0000);
  // The other user must reach into root, and find the folders closed.
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  ASSERT_EQ(chmod((root / "readonly").c_str(), 0555), 0);
  ASSERT_EQ(chmod((root / "closed").c_str(), 0000), 0);
  const std::string longname(300, 'n');
  const struct {
    const char* what;
    fs::path src, dst;
    bool asother;
    DWORD want;
  } cases[] = {
      {"destination folder missing", file, root / "out/nofolder/a", false, ERROR_PATH_NOT_FOUND},
      {"destination folders missing", file, root / "out/no/such/a", false, ERROR_PATH_NOT_FOUND},
      {"a file where the destination folder should be", file, root / "file.txt/a", false,
       ERROR_PATH_NOT_FOUND},
      {"a file where a folder above the destination should be", file, root / "file.txt/sub/a",
       false, ERROR_PATH_NOT_FOUND},
      {"source missing", root / "missing", root / "out/a", false, ERROR_FILE_NOT_FOUND},
      {"source missing, the destination folder too", root / "missing", root / "out/nofolder/a",
       false, ERROR_FILE_NOT_FOUND},
      {"source folder missing", root / "nofolder/a", root / "out/a", false, ERROR_PATH_NOT_FOUND},
      {"a file where the source folder should be", root / "file.txt/a", root / "out/a", false,
       ERROR_PATH_NOT_FOUND},
      {"source a FIFO", fifo, root / "out/a", false, ERROR_ACCESS_DENIED},
      {"source a link to a FIFO", root / "tofifo", root / "out/a", false, ERROR_ACCESS_DENIED},
      {"source a folder", root / "dir", root / "out/a", false, ERROR_ACCESS_DENIED},
      {"source a device", "/dev/null", root / "out/a", false, ERROR_ACCESS_DENIED},
      {"source a link to a device", root / "tozero", root / "out/a", false, ERROR_ACCESS_DENIED},
      {"source a socket", root / "sock", root / "out/a", false, ERROR_ACCESS_DENIED},
      {"source a dangling link", root / "dangling", root / "out/a", false, ERROR_FILE_NOT_FOUND},
      {"destination name too long", file, root / "out" / longname, false,
       ERROR_FILENAME_EXCED_RANGE},
      {"read-only destination folder", file, root / "readonly/a", true, ERROR_ACCESS_DENIED},
      {"destination in a folder we may not search", file, root / "closed/a", true,
       ERROR_ACCESS_DENIED},
      {"source in a folder we may not search", root / "closed/file.txt", root / "out/a", true,
       ERROR_ACCESS_DENIED},
      {"source we may not read", root / "secret.txt", root / "out/a", true, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    const childresult r = inchild([&]() -> uint32_t {
      if (c.asother && !becomeanotheruser())
        return stayedroot;
      SetLastError(ERROR_SUCCESS);
      if (stageandcommit(c.src.c_str(), c.dst.c_str()))
        return wascopied;
      return GetLastError();
    });
    ASSERT_TRUE(r.returned) << c.what << ": " << r.why;
    ASSERT_NE(r.value, stayedroot) << c.what << ": cannot run as another user";
    EXPECT_EQ(r.value, c.want) << c.what;
    EXPECT_TRUE(names(root / "out").empty()) << c.what;
    EXPECT_TRUE(names(root / "readonly").empty()) << c.what;
  }
}

// A full disk fails the copy in every way with ERROR_DISK_FULL, and keeps
// the earlier snapshot whole. The disk is a small tmpfs: the source takes
// three quarters of it, so no copy fits beside it until it is made larger.
TEST_F(copytest, fulldiskisdiskfull) {
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting a small tmpfs needs root";
  const fs::path disk = root / "disk";
  fs::create_directories(disk);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4m,mode=0700") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
  mounted = disk.string();
  const fs::path src = makesource(disk / "big.dat", pattern(3u << 20, 1), 0644);
  const fs::path dst = disk / "out" / "big.20101110.dat";
  fs::create_directories(dst.parent_path());
  writefile(dst, "the morning's snapshot");
  struct statfs sf;
  ASSERT_EQ(statfs(disk.c_str(), &sf), 0);
  ASSERT_LT(static_cast<off_t>(sf.f_bavail * sf.f_bsize), fs::file_size(src))
      << "the copy would fit: the disk is not full enough to fail it";
  const std::vector<unsigned> ways = waysfor(disk);
  for (unsigned way : ways) {
    forceways only(way);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(stageandcommit(src.c_str(), dst.c_str())) << wayname(way);
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL) << wayname(way);
    EXPECT_TRUE(readfile(dst) == "the morning's snapshot") << wayname(way) << ": snapshot damaged";
    EXPECT_EQ(names(dst.parent_path()), std::set<std::string>{"big.20101110.dat"}) << wayname(way);
  }
  // The full disk was what failed them: with room, the same copy works.
  ASSERT_EQ(mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT, "size=16m"), 0) << strerror(errno);
  for (unsigned way : ways) {
    forceways only(way);
    EXPECT_TRUE(stageandcommit(src.c_str(), dst.c_str())) << wayname(way) << ", with room";
    EXPECT_TRUE(samefile(src, dst)) << wayname(way) << ", with room";
  }
}

}  // namespace
