// The runs' lock on their snapshot tree (runlock.h). It is a record lock
// (fcntl) on the whole lock file, which NFS carries to the server, so that
// runs on other machines see it too. Where the system has them, it is an
// open file description lock (F_OFD_SETLK): owned by the descriptor, not by
// the process, and seen across pid namespaces as on one machine. Elsewhere,
// and in the portable code built on Linux so that it is tested there, it is
// the classic process-owned lock (F_SETLK), which every POSIX system has; a
// process drops those when it closes any descriptor of the file, and this
// one opens the lock file once. flock is no fallback: where it changes a
// shared lock into an exclusive one it first lets the shared one go, and
// when the exclusive one is refused the run is left holding nothing, while
// its temporary files wait. A record lock keeps its shared lock when the
// change is refused.
#include "platform/posix/runlock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

#if defined(F_OFD_SETLK) && !defined(KESTROW_PORTABLE_POSIX)
constexpr int setlockcommand = F_OFD_SETLK;
#else
constexpr int setlockcommand = F_SETLK;
#endif

// The lock of one tree. A run has one tree; the tests' processes have many.
struct treelock {
  std::string tree;
  int fd = -1;
  bool held = false;      // shared, or exclusive between takerunlockalone and sharerunlock
  bool nolocks = false;   // the file system refused the lock itself: not tried again
  bool waitedin = false;  // one wait for a sweeping run ran out
};

std::vector<treelock> locks;

// The descriptors go at the end of the process, and the locks with them,
// after the last snapshot was put in place. Closed here rather than left to
// the exit, so that the process ends with no descriptor open.
void closerunlocks() {
  for (treelock& l : locks) {
    if (l.fd >= 0)
      close(l.fd);
    l.fd = -1;
    l.held = false;
  }
}

treelock& lockof(const std::string& tree) {
  for (treelock& l : locks) {
    if (l.tree == tree)
      return l;
  }
  if (locks.empty())
    atexit(closerunlocks);
  locks.push_back(treelock());
  locks.back().tree = tree;
  return locks.back();
}

// Opens the lock file of tree, making it when it is missing; -1 when it can
// be neither made nor opened, or what has its name is no regular file (a
// link is not followed, and nothing that could block is waited for). A lock
// file that is ours to read only still takes the shared lock, which keeps
// this run's files; such a run never sweeps alone.
int openlockfile(const std::string& tree) {
  const std::string path = tree + "/" + runlockname;
  constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | flags, 0600);
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
    fd = open(path.c_str(), O_RDONLY | flags);
  if (fd < 0)
    return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sets a lock of type (F_RDLCK, F_WRLCK) over the whole file, without
// waiting.
bool setlock(int fd, short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // to the end of the file, however long it grows
  fl.l_pid = 0;  // which open file description locks require
  return fcntl(fd, setlockcommand, &fl) == 0;
}

// Whether a lock was refused because another holds it (POSIX allows either
// error), as opposed to the file system taking no locks at all.
bool heldbyanother(int err) {
  return err == EAGAIN || err == EACCES || err == EINTR;
}

double monotonicms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

// The wait is a poll, not a blocking F_SETLKW: a blocking wait has no bound
// but a signal, and a run must never hang. It starts short, for the usual
// sweep of a folder in a few milliseconds, and backs off to 50 ms.
runlock holdrunlock(const std::string& tree, int waitms) {
  treelock& l = lockof(tree);
  if (l.held)
    return runlock::held;
  if (l.nolocks)
    return runlock::none;
  if (l.fd < 0) {
    l.fd = openlockfile(tree);
    if (l.fd < 0)
      return runlock::none;
  }
  const double until = monotonicms() + (l.waitedin ? 0 : waitms);
  long pause = 1;
  for (;;) {
    if (setlock(l.fd, F_RDLCK)) {
      l.held = true;
      return runlock::held;
    }
    if (!heldbyanother(errno)) {
      close(l.fd);
      l.fd = -1;
      l.nolocks = true;
      return runlock::none;
    }
    if (monotonicms() >= until) {
      l.waitedin = true;
      return runlock::refused;
    }
    const struct timespec ts = {0, pause * 1000000};
    nanosleep(&ts, nullptr);
    pause = pause * 2 > 50 ? 50 : pause * 2;
  }
}

bool takerunlockalone(const std::string& tree) {
  treelock& l = lockof(tree);
  return l.held && setlock(l.fd, F_WRLCK);
}

// Turning an exclusive lock into a shared one meets no other holder, so it
// does not fail where the exclusive one was granted; should it, the run
// keeps the exclusive lock, and others only wait for it in vain.
void sharerunlock(const std::string& tree) {
  treelock& l = lockof(tree);
  if (l.held)
    setlock(l.fd, F_RDLCK);
}
