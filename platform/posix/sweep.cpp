// Removing the temporary files that killed runs left. A run that is killed,
// or loses its power, while its complete copies wait under their temporary
// names for their batch to be put in place (or at any time while it writes a
// named one) leaves them behind, and nothing else would ever remove them.
// But the copies of a run that is still going wait under the same names, and
// such a run may be one whose process id means nothing here: it runs in
// another pid namespace, or on another machine that keeps the program folder
// on the same network share. Removing its files would cost it every snapshot
// of its batch. So the process-id rule is only a first filter, and what it
// takes for a dead run's file is removed only while this run holds the runs'
// lock alone (runlock.h).
#include "platform/posix/sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <set>

#include "platform/posix/longpath.h"
#include "platform/posix/runlock.h"
#include "platform/posix/time.h"
#include "platform/tempname.h"

namespace {

uint64_t ticks(FILETIME t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// A status-change time, or the clock's time now, in FILETIME ticks; 0 when
// it lies outside what a FILETIME holds.
uint64_t ticksof(const struct timespec& ts) {
  FILETIME ft;
  return filetimefromtimespec(ts, &ft) ? ticks(ft) : 0;
}

// Whether a process has the id pid. One that we may not signal (EPERM: it
// belongs to another user) exists all the same.
bool pidinuse(pid_t pid) {
  return kill(pid, 0) == 0 || errno != ESRCH;
}

// The tree's top for a folder of the run: its first component; "" for an
// absolute folder.
std::string treeof(const std::string& folder) {
  if (folder.empty() || folder[0] == '/')
    return "";
  return folder.substr(0, folder.find('/'));
}

// Whether this sweep may take the files of ids that no process here has for
// a dead run's: no other run shares the tree. Asked once a sweep meets such a
// file, since the answer holds the lock alone, and other runs that start
// meanwhile wait for it.
enum class company { unasked, none, others };

}  // namespace

bool sweepfolder(const std::string& folder) {
  return sweepfolder(treeof(folder), folder);
}

// A temporary file's age is told by its status-change time, not by its
// last-write time: the copy gives the file its source's last-write time,
// which may be days old, but its status changes as the copy makes and names
// it.
bool sweepfolder(const std::string& tree, const std::string& folder) {
  const bool intree = !tree.empty();
  const runlock lock = intree ? holdrunlock(tree) : runlock::none;
  if (lock == runlock::refused)
    return false;
  static std::set<std::string> swept;
  if (!swept.insert(folder).second)
    return true;
  // The folder may lie deeper than a path the system calls take whole.
  atpath at;
  const int fd = reachpath(folder.c_str(), &at)
                     ? openat(at.fd, at.rest, O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                     : -1;
  DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!d) {
    if (fd >= 0)
      close(fd);
    return true;
  }
  const pid_t self = getpid();
  company others = intree ? company::unasked : company::none;
  uint64_t now = 0;  // read at the first temporary file of another process
  while (struct dirent* e = readdir(d)) {
    uint32_t id = 0;
    // An id that no pid_t holds names no process of this system.
    if (!tempfilepid(e->d_name, &id) || id > static_cast<uint32_t>(INT_MAX))
      continue;
    const pid_t pid = static_cast<pid_t>(id);
    if (pid == self)
      continue;
    if (now == 0) {
      struct timespec ts;
      clock_gettime(CLOCK_REALTIME, &ts);
      now = ticksof(ts);
    }
    bool inuse = pidinuse(pid);
    if (!inuse && others == company::unasked) {
      others = lock == runlock::held && takerunlockalone(tree) ? company::none : company::others;
    }
    // Another run that shares the tree, or one we cannot tell of (no lock),
    // may be the one with that id in its own pid namespace or on its own
    // machine: its file is judged as that of an id in use, by its age.
    if (others != company::none)
      inuse = true;
    uint64_t changed = 0;
    if (inuse) {
      struct stat st;
      if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        continue;
      changed = ticksof(st.st_ctim);
    }
    if (staletempfile(inuse, changed, now))
      unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
  if (intree && others == company::none)
    sharerunlock(tree);
  return true;
}
