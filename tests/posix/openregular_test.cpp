// The opener of regular files (platform/posix/openregular.cpp), which the
// copy and the list opener share: it opens a regular file, or a link to one,
// for reading, and nothing else, not even for a moment: opening a FIFO can
// block and opening a device can act.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/flavour.h"
#include "platform/posix/openregular.h"

#include "tests/posix/posixtest.h"

namespace fs = std::filesystem;

namespace {

class openregulartest : public tempfolder {};

// What openregular gives for a path, found by a child process bounded in
// time: opened when it returned a read-only, close-on-exec descriptor of the
// object stat names there, with that object's status and content; otherwise
// the errno it failed with.
constexpr uint32_t opened = 0;
constexpr uint32_t wrongdescriptor = 0xffffffffu;
constexpr uint32_t noerrno = 0xfffffffeu;

uint32_t tryopen(const fs::path& p) {
  struct stat st;
  errno = 0;
  const int fd = openregular(p.c_str(), &st);
  if (fd < 0)
    return errno != 0 ? static_cast<uint32_t>(errno) : noerrno;
  struct stat named;
  const int fl = fcntl(fd, F_GETFL);
  const int fdfl = fcntl(fd, F_GETFD);
  const bool right = stat(p.c_str(), &named) == 0 && S_ISREG(st.st_mode) &&
                     st.st_ino == named.st_ino && st.st_dev == named.st_dev &&
                     st.st_size == named.st_size && fl >= 0 && (fl & O_ACCMODE) == O_RDONLY &&
                     fdfl >= 0 && (fdfl & FD_CLOEXEC);
  const std::string content = drainfd(fd);
  return right && content == readfile(p) ? opened : wrongdescriptor;
}

TEST_F(openregulartest, opensonlyregularfiles) {
  writefile(root / "file.txt", pattern(70000, 3));
  writefile(root / "empty.txt", "");
  const everykind kinds(root);
  ASSERT_TRUE(kinds.made()) << "cannot make a FIFO and a socket in " << root;
  struct onecase {
    fs::path path;
    uint32_t want;
  };
  std::vector<onecase> cases = {
      {root / "empty.txt", opened},       {root / "missing", ENOENT},
      {root / "dangling", ENOENT},        {root / "nofolder/file.txt", ENOENT},
      {root / "file.txt/below", ENOTDIR},
  };
  for (const fs::path& p : kinds.regularfile())
    cases.push_back({p, opened});
  for (const fs::path& p : kinds.noregularfile())
    cases.push_back({p, EACCES});
  for (const auto& c : cases) {
    const childresult r = inchild([&] { return tryopen(c.path); });
    ASSERT_TRUE(r.returned) << c.path << ": " << r.why;
    EXPECT_EQ(r.value, c.want) << c.path << ": "
                               << (r.value == wrongdescriptor
                                       ? "not the file's descriptor"
                                       : strerror(static_cast<int>(r.value)));
  }
}

// Each user of the opener, given each source, refuses it without opening
// what it names: openregular itself, the snapshot (which leaves nothing in the
// destination folder) and openlist. The watch is shown to see an open of
// each watched file, and not to see an O_PATH one, so that the absence of
// events means something.
void checknotopened(const fs::path& root, const std::vector<fs::path>& watched,
                    const std::vector<fs::path>& sources) {
  openwatch watch;
  for (const fs::path& p : watched)
    ASSERT_TRUE(watch.watch(p)) << "cannot watch " << p << ": " << strerror(errno);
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
    struct stat st;
    const int fd = openregular(src.c_str(), &st);
    EXPECT_LT(fd, 0) << src;
    if (fd >= 0)
      close(fd);
    EXPECT_EQ(watch.opens(), 0) << src << " was opened by openregular";
    EXPECT_FALSE(stageandcommit(src.c_str(), (out / "a").c_str())) << src;
    EXPECT_EQ(watch.opens(), 0) << src << " was opened by the snapshot";
    EXPECT_TRUE(names(out).empty()) << src;
    FILE* list = openlist(src.c_str());
    EXPECT_EQ(list, nullptr) << src;
    if (list)
      fclose(list);
    EXPECT_EQ(watch.opens(), 0) << src << " was opened by openlist";
  }
  // The watch does see an open for reading of each watched file.
  for (const fs::path& p : watched) {
    int fd = open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << p;
    close(fd);
    EXPECT_EQ(watch.opens(), 1) << "the watch missed an open of " << p;
  }
}

TEST_F(openregulartest, fifoisnotopened) {
  const fs::path fifo = root / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  fs::create_symlink(fifo, root / "tofifo");
  checknotopened(root, {fifo}, {fifo, root / "tofifo"});
}

// A device of our own (the null device, under a name in root), so that no
// other program's opens of /dev/null reach the watch.
TEST_F(openregulartest, deviceisnotopened) {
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

// A file under a write lease that another process holds (a file server's,
// say) makes a blocking open wait until the holder lets go, up to the
// system's lease-break time (/proc/sys/fs/lease-break-time, 45 s by
// default). The opener does not wait: it fails at once with EWOULDBLOCK, and
// the run goes on without that file. The open runs in a child bounded by an
// alarm, so that a wait fails the test instead of hanging it.
TEST_F(openregulartest, leasedfilefailsatonce) {
  const fs::path p = root / "leased.txt";
  writefile(p, "held by another");
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    close(ready[0]);
    close(done[1]);
    // The lease's break is told by SIGIO, which would end the holder.
    signal(SIGIO, SIG_IGN);
    const int fd = open(p.c_str(), O_RDWR | O_CLOEXEC);
    char ok = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1)
      _exit(1);
    char c;
    _exit(read(done[0], &c, 1) < 0 ? 1 : 0);
  }
  close(ready[1]);
  close(done[0]);
  ASSERT_GT(holder, 0);
  char leased = 0;
  ASSERT_EQ(read(ready[0], &leased, 1), 1);
  close(ready[0]);
  if (leased != 'y') {
    close(done[1]);
    waitpid(holder, nullptr, 0);
    GTEST_SKIP() << "the file system of " << root << " grants no write lease here";
  }
  const childresult r = inchild([&]() -> uint32_t {
    struct stat st;
    errno = 0;
    const int fd = openregular(p.c_str(), &st);
    if (fd >= 0) {
      close(fd);
      return 0;
    }
    return static_cast<uint32_t>(errno);
  });
  close(done[1]);
  waitpid(holder, nullptr, 0);
  ASSERT_TRUE(r.returned) << "the open of a leased file: " << r.why;
  EXPECT_EQ(r.value, static_cast<uint32_t>(EWOULDBLOCK))
      << (r.value == 0 ? "the leased file was opened" : strerror(static_cast<int>(r.value)));
}

// Without /proc the object found cannot be reopened by its descriptor, and
// the Linux opener fails rather than look the name up a second time: the
// copy fails and the list is not opened. The portable opener never needed
// /proc, and works as before. Runs in a child with a mount namespace of its
// own, so /proc stays for everyone else.
TEST_F(openregulartest, withoutprocnothingisopened) {
  const fs::path src = root / "file.txt";
  writefile(src, "content");
  fs::create_directories(root / "out");
  // With /proc the same calls work.
  ASSERT_TRUE(stageandcommit(src.c_str(), (root / "withproc").c_str()));
  FILE* list = openlist(src.c_str());
  ASSERT_NE(list, nullptr);
  fclose(list);
  const fs::path dst = root / "out" / "file.txt";
  // What the child saw work, one bit each, or why it could not try.
  constexpr uint32_t nonamespace = 0x100, procstays = 0x200, openedit = 1, copiedit = 2,
                     listedit = 4;
  const childresult r = inchild([&]() -> uint32_t {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        umount2("/proc", MNT_DETACH) != 0)
      return nonamespace;
    if (access("/proc/self/fd", F_OK) == 0)
      return procstays;
    uint32_t worked = 0;
    struct stat st;
    const int fd = openregular(src.c_str(), &st);
    if (fd >= 0) {
      worked |= openedit;
      close(fd);
    }
    if (stageandcommit(src.c_str(), dst.c_str()))
      worked |= copiedit;
    if (FILE* f = openlist(src.c_str())) {
      worked |= listedit;
      fclose(f);
    }
    return worked;
  });
  ASSERT_TRUE(r.returned) << r.why;
  if (r.value == nonamespace)
    GTEST_SKIP() << "cannot unmount /proc in a mount namespace of our own (needs root)";
  ASSERT_NE(r.value, procstays) << "/proc/self/fd was still there after the unmount";
#ifdef KESTROW_LINUX
  EXPECT_FALSE(r.value & openedit) << "openregular opened the file without /proc";
  EXPECT_FALSE(r.value & copiedit) << "the copy went through without /proc";
  EXPECT_FALSE(r.value & listedit) << "the list was opened without /proc";
  EXPECT_EQ(r.value, 0u);
  EXPECT_TRUE(names(root / "out").empty());
#else
  EXPECT_EQ(r.value, openedit | copiedit | listedit) << "the portable opener needs no /proc";
  EXPECT_EQ(readfile(dst), "content");
#endif
}

}  // namespace
