// Opening a file for reading only once it is known to be a regular file.
// Opening a FIFO blocks until a writer comes, and opening a device can act
// (a watchdog starts, a tape rewinds), so a name that a search found as a
// regular file and that someone has since swapped for one of those must not
// be opened for reading, not even for a moment.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/posix/posix.h"

int openregular(const char* path, struct stat* st) {
#ifdef O_PATH
  // An O_PATH descriptor pins the object without opening it for reading;
  // once it is known to be a regular file, that very object is opened
  // through /proc, so no swap of the name in between can reach the open.
  const int pinned = open(path, O_PATH | O_CLOEXEC);
  if (pinned < 0)
    return -1;
  if (fstat(pinned, st) != 0 || !S_ISREG(st->st_mode)) {
    const int err = S_ISREG(st->st_mode) ? errno : EACCES;
    close(pinned);
    errno = err;
    return -1;
  }
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", pinned);
  const int fd = open(self, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  const int err = errno;
  close(pinned);
  errno = err;
  return fd;
#else
  // Without O_PATH the name is opened without blocking and without taking a
  // terminal; what was opened is then checked to be a regular file. A device
  // swapped in between the search and this open is opened, but never read.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
#endif
}
