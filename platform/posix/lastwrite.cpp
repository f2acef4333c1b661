// Reading a file's last-write time. POSIX has no share modes, so a file held
// open elsewhere still gives its real time, and the time can be read without
// opening the file at all: most files that are not recent cost a single stat.
// A FIFO or device is never opened: opening a FIFO blocks until a writer
// comes, and opening a device can have side effects.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/find.h"
#include "platform/posix/longpath.h"
#include "platform/posix/time.h"

namespace {

// Whether opening the file (entry of the folder dirfd) for reading would be
// allowed. For the owner the kernel looks at the owner's bits alone (an ACL's
// owner entry is those bits), so our own file with its owner-read bit set
// needs no further system call; every other case (another owner, ACL
// entries, privileges) is left to faccessat, the kernel's own check. The
// effective user is looked up once per process.
bool mayread(int dirfd, const char* entry, const struct stat& st) {
  static const uid_t euid = geteuid();
  if (st.st_uid == euid && (st.st_mode & S_IRUSR))
    return true;
  return faccessat(dirfd, entry, R_OK, AT_EACCESS) == 0;
}

}  // namespace

bool lastwritetime(HANDLE search, const char* name, FILETIME* write) {
  // An entry of the folder being searched is looked up in that folder's
  // open descriptor: a scan of a large folder then walks its path once, not
  // once for every entry.
  const char* entry;
  int dirfd;
  atpath at;
  if (!reachsearchentry(search, name, &at, &dirfd, &entry))
    return false;
  // A plain path was stat'ed by its search an instant ago: its age is told
  // from that status, so such a line costs one stat, not two. The status may
  // be older than a second stat would be by the time between the two, and
  // nothing is decided on it that a later look does not check again: a file
  // that is old by it is passed over, as it would be had it been rewritten
  // just after a second stat; one that is recent is copied only through an
  // open that takes regular files alone (openregular), whose copy reads its
  // own status before and after (the check that the file held still) and
  // gives the snapshot the time of what it copied. A folder, FIFO or device
  // put in the file's place since is refused there, as it would be after a
  // second stat.
  struct stat st;
  if (const struct stat* kept = searchstatus(search, name))
    st = *kept;
  else if (fstatat(dirfd, entry, &st, 0) != 0)
    return false;
  if (!S_ISREG(st.st_mode) || !mayread(dirfd, entry, st))
    return false;
  if (filetimefromtimespec(st.st_mtim, write))
    return true;
  // A time that a FILETIME cannot hold was read all the same: one before
  // 1601 (tmpfs keeps such times, and archives bring them) is older than any
  // threshold, one beyond the year 30828 lies in the future. Neither is "no
  // time", which would count the file as recent on every run. The earliest
  // FILETIME is one tick, since 0 stands for no time.
  const bool early = st.st_mtim.tv_sec < 0;
  write->dwLowDateTime = early ? 1u : 0xffffffffu;
  write->dwHighDateTime = early ? 0u : 0xffffffffu;
  return true;
}
