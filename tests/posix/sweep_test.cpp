// The sweep of the temporary files that killed runs left (platform/posix/
// sweep.cpp): which process ids count as still in use, by which time a file
// is judged old, and the runs' lock (runlock.cpp) by which a sweep tells a
// live run in another pid namespace or on another machine from a dead one.
// The lock is held, in these tests, by child processes: the test process
// holds its own lock as a run, and the classic record locks of the portable
// code would be dropped if it opened the lock file itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "platform/posix/runlock.h"
#include "platform/posix/sweep.h"
#include "platform/tempname.h"

#include "tests/posix/posixtest.h"
#include "tests/support/testfiles.h"

namespace fs = std::filesystem;

namespace {

class sweeptest : public tempfolder {
 protected:
  static std::string temp(pid_t pid, uint32_t n) {
    return tempfilename(static_cast<uint32_t>(pid), n);
  }

  // The top of a snapshot tree in the test's folder, made, and a folder in
  // it, made too.
  std::string tree() {
    fs::create_directories(root / "files");
    return (root / "files").string();
  }
  std::string folder(const std::string& name) {
    fs::create_directories(root / "files" / name);
    return (root / "files" / name).string();
  }
};

// The record lock of the code under test: an open file description lock
// where the system has them (held by a child process here, it stands for
// a run anywhere), else the classic one, which conflicts with it.
#ifdef F_OFD_SETLK
constexpr int setlockcommand = F_OFD_SETLK;
#else
constexpr int setlockcommand = F_SETLK;
#endif

bool lockwhole(int fd, short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_pid = 0;
  return fcntl(fd, setlockcommand, &fl) == 0;
}

// Another run's hold on a tree's lock: a child process that opens the lock
// file itself (its own open file description) and holds the lock of the
// given type until release() or its end.
class otherrun {
 public:
  otherrun(const std::string& tree, short type) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release_, O_CLOEXEC) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release_[1]);
      alarm(60);
      const std::string path = tree + "/" + runlockname;
      const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      const char got = fd >= 0 && lockwhole(fd, type) ? 'y' : 'n';
      if (write(ready[1], &got, 1) != 1)
        _exit(1);
      char c;
      _exit(read(release_[0], &c, 1) < 0 ? 1 : 0);
    }
    close(ready[1]);
    close(release_[0]);
    char got = 'n';
    holds_ = pid_ > 0 && read(ready[0], &got, 1) == 1 && got == 'y';
    close(ready[0]);
  }
  ~otherrun() { release(); }
  otherrun(const otherrun&) = delete;
  otherrun& operator=(const otherrun&) = delete;

  // Whether the child got the lock.
  bool holds() const { return holds_; }
  // Lets the lock go: the child ends.
  void release() {
    if (release_[1] >= 0)
      close(release_[1]);
    release_[1] = -1;
    if (pid_ > 0)
      waitpid(pid_, nullptr, 0);
    pid_ = -1;
    holds_ = false;
  }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  bool holds_ = false;
};

// Whether a process other than this one could take the tree's lock of the
// given type now: 1 when granted, 0 when another holds it, 2 when it could
// not be asked.
uint32_t couldlock(const std::string& tree, short type) {
  const childresult r = inchild([&]() -> uint32_t {
    const std::string path = tree + "/" + runlockname;
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
      return 2;
    if (lockwhole(fd, type))
      return 1;
    return errno == EAGAIN || errno == EACCES ? 0 : 2;
  });
  return r.returned ? r.value : 2;
}

// A process that we may not signal exists all the same: a plain user's
// kill(pid, 0) fails with EPERM for another user's process, pid 1 among
// them, and a run of that other user may be writing the file. The sweep
// runs as such a user, in a child that has dropped root; the file named
// after pid 1 stays, the one named after a free pid goes.
TEST_F(sweeptest, processesofotherusersareinuse) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root, to run the sweep as another user";
  const pid_t gone = freepid();
  ASSERT_GT(gone, 0) << "no free process id found";
  const std::string top = tree();
  const fs::path out = folder("out");
  const std::string other = temp(1, 5), ended = temp(gone, 6);
  writefile(out / other, "a run of another user may still write this");
  writefile(out / ended, "left by a killed run");
  // The other user must reach the folder and remove what it holds, and make
  // the runs' lock file at the top of the tree.
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  ASSERT_EQ(chmod(top.c_str(), 0777), 0);
  ASSERT_EQ(chmod(out.c_str(), 0777), 0);
  constexpr uint32_t stayedroot = 0x100, sawpermission = 1, keptother = 2, removedended = 4;
  const childresult r = inchild([&]() -> uint32_t {
    if (!becomeanotheruser() || geteuid() == 0)
      return stayedroot;
    uint32_t seen = 0;
    // What the sweep meets: pid 1 is there, and ours to see but not to
    // signal.
    if (kill(1, 0) != 0 && errno == EPERM)
      seen |= sawpermission;
    if (!sweepfolder(top, out.string()))
      return seen;
    if (readfile(out / other) == "a run of another user may still write this")
      seen |= keptother;
    if (!fs::exists(out / ended))
      seen |= removedended;
    return seen;
  });
  ASSERT_TRUE(r.returned) << r.why;
  ASSERT_NE(r.value, stayedroot) << "the child could not become another user";
  ASSERT_TRUE(r.value & sawpermission) << "kill(1, 0) did not fail with EPERM for another user";
  EXPECT_TRUE(r.value & keptother)
      << "the sweep removed " << other << ", named after a process it may not signal";
  EXPECT_TRUE(r.value & removedended) << "the sweep left " << ended << ", of a process gone";
}

// A temporary file's age is its status-change time's: the copy gives the
// file its source's last-write time, days old for a file that was held
// open, while a run of that process may still be at work. A file of a
// running process written two days ago but changed just now stays; the
// same sweep removes the file of a process gone.
TEST_F(sweeptest, ageisthestatuschangetime) {
  int release = -1;
  const pid_t alive = waitingchild(&release);
  ASSERT_GT(alive, 0);
  const pid_t gone = freepid();
  const std::string top = tree();
  const fs::path out = folder("out");
  const std::string running = temp(alive, 1), ended = temp(gone, 2);
  writefile(out / running, "a copy at work");
  writefile(out / ended, "left by a killed run");
  // Two days old by its last write; utimensat itself changes the status
  // now.
  setage(out / running, 2 * 86400);
  struct stat st;
  ASSERT_EQ(stat((out / running).c_str(), &st), 0);
  const time_t now = time(nullptr);
  ASSERT_LT(st.st_mtime, now - 86400) << "the last-write time was not set back";
  ASSERT_GE(st.st_ctime, now - 60) << "the status-change time is not fresh";
  EXPECT_GT(gone, 0) << "no free process id found";
  EXPECT_TRUE(sweepfolder(top, out.string()));
  close(release);
  waitpid(alive, nullptr, 0);
  EXPECT_EQ(readfile(out / running), "a copy at work")
      << "the sweep removed the file of a running process, judged by its last write";
  EXPECT_FALSE(fs::exists(out / ended)) << "the sweep left the file of a process gone";
}

// The sweep's decision by who else holds the runs' lock. A file named after
// an id that no process here has is a dead run's only when no other run
// shares the tree; one that does may be that id in its own pid namespace or
// on its own machine. Each row has a tree of its own; in each, the files of a
// process that waits and of this process stay whatever the lock says, and so
// does the lock file, which is no temporary file.
TEST_F(sweeptest, filesofidsnotinusegoonlywhennootherrunholdsthelock) {
  uint32_t parsed = 0;
  ASSERT_FALSE(tempfilepid(runlockname, &parsed)) << "the lock file parses as a temporary file";
  ASSERT_TRUE(istempfilename(runlockname)) << "a line could match the lock file";
  int release = -1;
  const pid_t alive = waitingchild(&release);
  ASSERT_GT(alive, 0);
  const pid_t gone = freepid();
  ASSERT_GT(gone, 0) << "no free process id found";
  const struct {
    const char* what;
    bool otherholds;  // another run holds the lock, shared, through the sweep
    bool leftlock;    // a lock file that an ended run left is there before
    bool removed;     // the file of the id not in use goes
  } rows[] = {
      {"no other run, no lock file yet", false, false, true},
      {"no other run, the lock file of an ended run", false, true, true},
      {"another run holds the lock", true, true, false},
  };
  int n = 0, held = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path top = root / ("tree" + std::to_string(++n));
    fs::create_directories(top / "out");
    const fs::path out = top / "out";
    const std::string ended = temp(gone, 7), waiting = temp(alive, 8), own = temp(getpid(), 9);
    for (const std::string& name : {ended, waiting, own})
      writefile(out / name, "a copy");
    if (row.leftlock) {
      otherrun earlier(top.string(), F_RDLCK);
      ASSERT_TRUE(earlier.holds());
    }
    ASSERT_EQ(fs::exists(top / runlockname), row.leftlock);
    std::unique_ptr<otherrun> other;
    if (row.otherholds) {
      other = std::make_unique<otherrun>(top.string(), F_RDLCK);
      ASSERT_TRUE(other->holds()) << "the other run could not take the lock";
      ASSERT_EQ(couldlock(top.string(), F_WRLCK), 0u) << "the other run's lock does not bind";
      ++held;
    }
    EXPECT_TRUE(sweepfolder(top.string(), out.string()));
    EXPECT_EQ(fs::exists(out / ended), !row.removed)
        << ended << ", named after an id that no process here has";
    EXPECT_EQ(readfile(out / waiting), "a copy") << "the file of a process that waits went";
    EXPECT_EQ(readfile(out / own), "a copy") << "this process's own file went";
    EXPECT_TRUE(fs::exists(top / runlockname)) << "the sweep took the lock file away";
  }
  close(release);
  waitpid(alive, nullptr, 0);
  EXPECT_GT(held, 0) << "no row had another run holding the lock";
}

// From its first sweep to its end a run holds the lock shared: a sweep
// elsewhere cannot hold it alone, and another run can take it shared. That
// holds also right after a sweep that held it alone to remove a dead run's
// file, and for the folders it sweeps later.
TEST_F(sweeptest, arunholdsthelocksharedfromitsfirstsweep) {
  const std::string top = tree();
  const pid_t gone = freepid();
  ASSERT_GT(gone, 0) << "no free process id found";
  const std::string first = folder("first"), later = folder("later");
  writefile(fs::path(first) / temp(gone, 1), "left by a killed run");
  writefile(fs::path(later) / temp(gone, 2), "left by a killed run");
  for (const std::string& f : {first, later}) {
    SCOPED_TRACE(f);
    ASSERT_TRUE(sweepfolder(top, f));
    EXPECT_FALSE(fs::exists(fs::path(f) / temp(gone, f == first ? 1 : 2)))
        << "the sweep, alone, left the file of a process gone";
    EXPECT_EQ(couldlock(top, F_WRLCK), 0u) << "another sweep could hold the lock alone";
    EXPECT_EQ(couldlock(top, F_RDLCK), 1u) << "another run could not take the lock shared";
  }
}

// A run that starts while another sweeps (and holds the lock alone) waits
// for it, but not for ever: past the wait it makes no temporary file, since
// that sweep could take it for a dead run's, and sweeps nothing either. Once
// the other lets the lock go, the next copy's sweep takes it, without the
// wait again, and does its work.
TEST_F(sweeptest, asweepthatholdsthelockalonekeepsothersoutforaboundedwait) {
  const std::string top = tree(), out = folder("out");
  const pid_t gone = freepid();
  ASSERT_GT(gone, 0) << "no free process id found";
  const std::string ended = temp(gone, 3);
  writefile(fs::path(out) / ended, "left by a killed run");
  otherrun sweeper(top, F_WRLCK);
  ASSERT_TRUE(sweeper.holds()) << "the other run could not take the lock alone";
  EXPECT_EQ(holdrunlock(top, 20), runlock::refused);
  EXPECT_FALSE(sweepfolder(top, out)) << "a copy may go on while another run sweeps";
  EXPECT_TRUE(fs::exists(fs::path(out) / ended)) << "a sweep without the lock removed a file";
  sweeper.release();
  EXPECT_TRUE(sweepfolder(top, out));
  EXPECT_FALSE(fs::exists(fs::path(out) / ended)) << "the folder was not swept once the lock came";
  EXPECT_EQ(couldlock(top, F_WRLCK), 0u) << "the run does not hold the lock";
}

// Where the lock cannot be had, the run goes on as before, and its sweep
// removes only what age alone proves dead: the file of an id not in use
// stays, since it may be a live run's. Each case sweeps as another user, who
// may remove files in the folder but either cannot make the lock file or
// may only read it.
TEST_F(sweeptest, withoutthelockthesweepkeepsfilesthatarunmightown) {
  const pid_t gone = freepid();
  ASSERT_GT(gone, 0) << "no free process id found";
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  const struct {
    const char* what;
    bool lockfile;  // the lock file is there, the other user's to read only
  } cases[] = {
      {"the top of the tree is read-only", false},
      {"the lock file is ours to read only", true},
  };
  int n = 0, couldremove = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path top = root / ("tree" + std::to_string(++n)), out = top / "out";
    fs::create_directories(out);
    const std::string ended = temp(gone, 4);
    writefile(out / ended, "may be a live run's");
    if (c.lockfile) {
      otherrun maker(top.string(), F_RDLCK);
      ASSERT_TRUE(maker.holds());
      ASSERT_EQ(chmod((top / runlockname).c_str(), 0444), 0);
    }
    ASSERT_EQ(chmod(top.c_str(), 0555), 0);
    ASSERT_EQ(chmod(out.c_str(), 0777), 0);
    constexpr uint32_t stayedroot = 0x100, swept = 1, kept = 2, maywrite = 4, nolockmade = 8;
    const childresult r = inchild([&]() -> uint32_t {
      if (!becomeanotheruser() || (geteuid() == 0 && getuid() == 0))
        return stayedroot;
      uint32_t seen = 0;
      // Nothing but the lock keeps the file: the user may remove it.
      if (access(out.c_str(), W_OK) == 0 && access(top.c_str(), W_OK) != 0)
        seen |= maywrite;
      if (sweepfolder(top.string(), out.string()))
        seen |= swept;
      if (fs::exists(out / ended))
        seen |= kept;
      if (c.lockfile || !fs::exists(top / runlockname))
        seen |= nolockmade;
      return seen;
    });
    ASSERT_TRUE(r.returned) << r.why;
    ASSERT_NE(r.value, stayedroot) << "the child could not become another user";
    ASSERT_TRUE(r.value & maywrite) << "the user may not remove files in the folder";
    couldremove += (r.value & maywrite) != 0;
    EXPECT_TRUE(r.value & swept) << "a copy may not go on without the lock";
    EXPECT_TRUE(r.value & kept) << "a sweep without the lock removed " << ended;
    EXPECT_TRUE(r.value & nolockmade) << "a lock file was made in a read-only folder";
  }
  EXPECT_GT(couldremove, 0);
}

}  // namespace
