// Removing the temporary files that killed runs left. A run that is killed,
// or loses its power, while its complete copies wait under their temporary
// names for their batch to be put in place (or at any time while it writes a
// named one) leaves them behind, and nothing else would ever remove them.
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

}  // namespace

// A temporary file's age is told by its status-change time, not by its
// last-write time: the copy gives the file its source's last-write time,
// which may be days old, but its status changes as the copy makes and names
// it.
void sweepfolder(const std::string& folder) {
  static std::set<std::string> swept;
  if (!swept.insert(folder).second)
    return;
  DIR* d = opendir(folder.c_str());
  if (!d)
    return;
  const pid_t self = getpid();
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
    const bool inuse = pidinuse(pid);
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
}
