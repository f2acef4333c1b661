// The edges of the POSIX copy: a file over the file-size limit fails alone,
// nothing but a regular file is opened for reading, the folders made are
// private, holes stay holes, and temporary files of runs long gone are
// swept away.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/copyways.h"
#include "platform/posix/sweep.h"

#include "tests/testfiles.h"

namespace fs = std::filesystem;

namespace {

// Bytes that differ from offset to offset, so a block copied to the wrong
// place shows.
std::string pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed | 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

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

// The names in dir; a temporary file left behind shows up here.
std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(dir))
    out.insert(e.path().filename().string());
  return out;
}

// Whether copy_file_range works between two files of dir.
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

// The ways to force in turn in dir: each single way that works there, and
// the default choice among them.
std::vector<unsigned> waysfor(const fs::path& dir) {
  std::vector<unsigned> ways = {copyway_readwrite, copyway_all};
  if (rangecopyworks(dir))
    ways.push_back(copyway_range);
  return ways;
}

class copyedges : public ::testing::Test {
 protected:
  void SetUp() override {
    root = maketempdir("kestrow-edges-");
    ASSERT_FALSE(root.empty());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
};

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
    if (CopyFileA(big.c_str(), dst.c_str(), FALSE))
      problem(w + ": a file over the size limit was copied");
    if (readfile(dst) != "the morning's snapshot")
      problem(w + ": the earlier snapshot was damaged");
    if (names(dir / "out") != std::set<std::string>{"big.20101110.dat"})
      problem(w + ": something besides the snapshot is left in the folder");
    const fs::path smalldst = dir / "out" / "small.20101110.dat";
    if (!CopyFileA(small.c_str(), smalldst.c_str(), FALSE) || readfile(smalldst) != readfile(small))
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
  if (!CopyFileA(big.c_str(), dst.c_str(), FALSE) || readfile(dst) != readfile(big))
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

// ---- Nothing but regular files is opened for reading ----

// Reports opens of the watched files through inotify.
class openwatch {
 public:
  openwatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~openwatch() {
    if (fd_ >= 0)
      close(fd_);
  }
  bool add(const fs::path& p) {
    return fd_ >= 0 && inotify_add_watch(fd_, p.c_str(), IN_OPEN) >= 0;
  }
  // The open events reported since the last call.
  int opens() {
    int count = 0;
    alignas(struct inotify_event) char buf[4096];
    ssize_t n;
    while ((n = read(fd_, buf, sizeof buf)) > 0) {
      for (ssize_t at = 0; at < n;) {
        const struct inotify_event* e = reinterpret_cast<const struct inotify_event*>(buf + at);
        if (e->mask & IN_OPEN)
          ++count;
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
      }
    }
    return count;
  }

 private:
  int fd_;
};

// CopyFileA with each source fails without opening what it names, and
// leaves nothing in the destination folder. The watch is shown to see an
// open of each watched file, and not to see an O_PATH one, so that the
// absence of events means something.
void checknotopened(const fs::path& root, const std::vector<fs::path>& watched,
                    const std::vector<fs::path>& sources) {
  openwatch watch;
  for (const fs::path& p : watched)
    ASSERT_TRUE(watch.add(p)) << "cannot watch " << p << ": " << strerror(errno);
  for (const fs::path& p : watched) {
    int ref = open(p.c_str(), O_PATH | O_CLOEXEC);
    ASSERT_GE(ref, 0) << p;
    close(ref);
    if (watch.opens() != 0)
      GTEST_SKIP() << "this kernel reports O_PATH opens to inotify, so opens cannot be told apart";
  }
  const fs::path out = root / "out";
  fs::create_directories(out);
  for (const fs::path& src : sources) {
    EXPECT_FALSE(CopyFileA(src.c_str(), (out / "a").c_str(), FALSE)) << src;
    EXPECT_EQ(watch.opens(), 0) << src << " was opened";
    EXPECT_TRUE(names(out).empty()) << src;
  }
  // The watch does see an open for reading of each watched file.
  for (const fs::path& p : watched) {
    int fd = open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << p;
    close(fd);
    EXPECT_EQ(watch.opens(), 1) << "the watch missed an open of " << p;
  }
}

TEST_F(copyedges, fifoisnotopened) {
  const fs::path fifo = root / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  fs::create_symlink(fifo, root / "tofifo");
  checknotopened(root, {fifo}, {fifo, root / "tofifo"});
}

// A device of our own (the null device, under a name in root), so that no
// other program's opens of /dev/null reach the watch.
TEST_F(copyedges, deviceisnotopened) {
  const fs::path dev = root / "null";
  if (mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here (" << strerror(errno) << "); needs root";
  int probe = open(dev.c_str(), O_RDONLY | O_CLOEXEC);
  if (probe < 0)
    GTEST_SKIP() << "a device node in " << root << " cannot be opened (a nodev mount?)";
  close(probe);
  fs::create_symlink(dev, root / "todevice");
  checknotopened(root, {dev}, {dev, root / "todevice"});
}

// Without /proc the object found cannot be reopened by its descriptor, and
// the copy fails rather than look the name up a second time. Runs in a
// child with a mount namespace of its own, so /proc stays for everyone else.
TEST_F(copyedges, withoutprocthecopyfails) {
  const fs::path src = root / "file.txt";
  writefile(src, "content");
  fs::create_directories(root / "out");
  // With /proc the same copy works.
  ASSERT_TRUE(CopyFileA(src.c_str(), (root / "withproc").c_str(), FALSE));
  const fs::path dst = root / "out" / "file.txt";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        umount2("/proc", MNT_DETACH) != 0)
      _exit(77);
    if (access("/proc/self/fd", F_OK) == 0)
      _exit(78);
    if (CopyFileA(src.c_str(), dst.c_str(), FALSE))
      _exit(1);
    _exit(0);
  }
  int ws = 0;
  ASSERT_EQ(waitpid(pid, &ws, 0), pid);
  ASSERT_TRUE(WIFEXITED(ws)) << "the child ended by signal " << WTERMSIG(ws);
  if (WEXITSTATUS(ws) == 77)
    GTEST_SKIP() << "cannot unmount /proc in a mount namespace of our own (needs root)";
  ASSERT_NE(WEXITSTATUS(ws), 78) << "/proc/self/fd was still there after the unmount";
  EXPECT_EQ(WEXITSTATUS(ws), 0) << "the copy went through without /proc";
  EXPECT_TRUE(names(root / "out").empty());
}

// ---- Folders that the copy's callers make are private ----

TEST_F(copyedges, newfoldersareowneronly) {
  const mode_t before = umask(0);
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    umask(mask);
    const fs::path dir = root / ("new" + std::to_string(mask));
    EXPECT_TRUE(CreateDirectoryA(dir.c_str(), nullptr)) << "umask " << std::oct << mask;
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "umask " << std::oct << mask;
  }
  // A folder that exists already keeps its mode, and the call fails as on
  // Windows.
  umask(0);
  const fs::path existing = root / "existing";
  ASSERT_EQ(mkdir(existing.c_str(), 0755), 0);
  EXPECT_FALSE(CreateDirectoryA(existing.c_str(), nullptr));
  struct stat st;
  ASSERT_EQ(stat(existing.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  umask(before);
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

// Makes a sparse file of the given size with data only in the pieces.
void makesparse(const fs::path& p, off_t size, const std::vector<piece>& pieces) {
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << p;
  ASSERT_EQ(ftruncate(fd, size), 0);
  uint32_t seed = 7;
  for (const piece& c : pieces) {
    const std::string bytes = pattern(c.size, seed++);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), c.at), static_cast<ssize_t>(bytes.size()));
  }
  ASSERT_EQ(fsync(fd), 0);
  close(fd);
}

TEST_F(copyedges, sparsefileskeepholes) {
  if (!keepsholes(root))
    GTEST_SKIP() << "the file system of " << root << " does not keep or report holes";
  constexpr off_t mib = 1 << 20;
  const struct {
    const char* name;
    off_t size;
    std::vector<piece> pieces;
  } files[] = {
      {"data at the start, in the middle and at the end",
       64 * mib,
       {{0, 4096}, {32 * mib + 100, 5000}, {64 * mib - 3000, 3000}}},
      {"ending in a hole", 64 * mib, {{0, 10}, {20 * mib, 70000}}},
      {"beginning with a hole", 48 * mib + 5, {{40 * mib + 7, 3000}, {48 * mib, 5}}},
      {"all hole", 64 * mib, {}},
  };
  // Blocks the copy may take beyond the source's: room for its own extent
  // tree, far below the megabytes that filled holes would take.
  constexpr blkcnt_t slack = 256;
  const fs::path out = root / "out";
  fs::create_directories(out);
  for (unsigned way : waysfor(root)) {
    for (const auto& f : files) {
      const std::string what = std::string(wayname(way)) + ", " + f.name;
      const fs::path src = root / "sparse.dat";
      makesparse(src, f.size, f.pieces);
      if (HasFatalFailure())
        return;
      const fs::path dst = out / "sparse.20101110.dat";
      forceways only(way);
      ASSERT_TRUE(CopyFileA(src.c_str(), dst.c_str(), FALSE)) << what;
      if (way != copyway_all) {
        EXPECT_EQ(lastcopyway(), way) << what;
      }
      struct stat a, b;
      ASSERT_EQ(stat(src.c_str(), &a), 0);
      ASSERT_EQ(stat(dst.c_str(), &b), 0);
      EXPECT_EQ(b.st_size, a.st_size) << what;
      EXPECT_TRUE(samebytes(src, dst)) << what;
      EXPECT_LE(b.st_blocks, a.st_blocks + slack)
          << what << ": the copy takes " << b.st_blocks * 512 << " bytes, the source "
          << a.st_blocks * 512;
      EXPECT_EQ(names(out), std::set<std::string>{"sparse.20101110.dat"}) << what;
      fs::remove(dst);
    }
  }
}

// A file shorter than the size it reports (a sysfs attribute reports a page)
// is copied as far as it goes: the size reported is not padded on with
// zeros that were never there.
TEST_F(copyedges, sourceshorterthanitssizeisnotpadded) {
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
    ASSERT_TRUE(CopyFileA(src.c_str(), dst.c_str(), FALSE)) << wayname(way) << ", " << src;
    EXPECT_EQ(fs::file_size(dst), content.size()) << wayname(way) << ", " << src;
    EXPECT_TRUE(readfile(dst) == content) << wayname(way) << ", " << src << ": the bytes differ";
    fs::remove(dst);
  }
}

// ---- Temporary files of runs long gone ----

TEST(staletempfile, rule) {
  const time_t now = 1289347200;
  const time_t day = 24 * 60 * 60;
  const struct {
    bool inuse;
    time_t changed;
    bool removed;
  } cases[] = {
      // No process has the id: whatever its age, nobody will finish it.
      {false, now, true},
      {false, now - 2 * day, true},
      {false, now + 3600, true},
      // The id is in use: a run of it may still be writing, unless the file
      // is older than any run.
      {true, now, false},
      {true, now - day + 1, false},
      {true, now - day, false},
      {true, now - day - 1, true},
      {true, now - 30 * day, true},
      {true, now + 3600, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(staletempfile(c.inuse, c.changed, now), c.removed)
        << (c.inuse ? "id in use" : "no such process") << ", changed " << (now - c.changed)
        << " s before now";
  }
}

// The sweep before the first copy into a folder removes the file of a
// process that is gone, and keeps the young file of a process that runs,
// this process's own, and names that are not a temporary file's.
TEST_F(copyedges, sweepremovesonlywhatnorunneeds) {
  pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0)
    _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  ASSERT_TRUE(kill(gone, 0) != 0 && errno == ESRCH) << "process " << gone << " is still there";
  auto temp = [](long pid, unsigned n) {
    return ".kestrow-tmp-" + std::to_string(pid) + "-" + std::to_string(n);
  };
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
  ASSERT_TRUE(CopyFileA(src.c_str(), (out / "src.20101110.txt").c_str(), FALSE));
  std::set<std::string> want = kept;
  want.insert("src.20101110.txt");
  EXPECT_EQ(names(out), want);
}

}  // namespace
