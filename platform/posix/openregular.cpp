// Opening a file for reading only once it is known to be a regular file.
// Opening a FIFO for reading can block, and opening a device can act (a
// watchdog starts its countdown, a tape rewinds), so neither is ever opened
// for reading, also when the name is swapped for one (or for a link to one)
// at any moment.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/posix/openregular.h"
#include "platform/posix/flavour.h"
#include "platform/posix/longpath.h"

namespace {

// Closes fd and fails with err, so that the caller sees why.
int refuse(int fd, int err) {
  if (fd >= 0)
    close(fd);
  errno = err;
  return -1;
}

}  // namespace

#ifdef KESTROW_LINUX
// The name is looked up once, into an O_PATH descriptor: that reads nothing,
// acts on no device and is reported to no watcher as an open. Only when it is
// a regular file is that same object opened for reading, through its
// /proc/self/fd link, which goes to the object and does not look the name up
// again. Without /proc the open fails: a second lookup of the name could
// reach whatever was put there meanwhile. O_NONBLOCK makes the open fail
// instead of waiting when another process holds a lease on the file.
int openregular(const char* path, struct stat* st) {
  atpath at;
  if (!reachpath(path, &at))
    return -1;
  const int ref = openat(at.fd, at.rest, O_PATH | O_CLOEXEC);
  if (ref < 0)
    return -1;
  struct stat found;
  if (fstat(ref, &found) != 0)
    return refuse(ref, errno);
  if (!S_ISREG(found.st_mode))
    return refuse(ref, EACCES);
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", ref);
  const int in = open(self, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  const int err = errno;
  close(ref);
  if (in < 0)
    return refuse(-1, err);
  // The link reaches the very object that was checked, so its status is
  // the one read: a second fstat would only repeat it.
  *st = found;
  return in;
#else
// Elsewhere a name cannot be held without opening what it names. It is
// checked with stat and opened only when it was a regular file, with
// O_NONBLOCK so that a FIFO put there in between does not block the open and
// O_NOCTTY so that a terminal does not become ours. What still holds there:
// no FIFO or device is read and a run does not hang; but one swapped in
// between the stat and the open is opened (and a device acts on its open)
// before the check below turns it down.
int openregular(const char* path, struct stat* st) {
  atpath at;
  if (!reachpath(path, &at))
    return -1;
  struct stat found;
  if (fstatat(at.fd, at.rest, &found, 0) != 0)
    return -1;
  if (!S_ISREG(found.st_mode))
    return refuse(-1, EACCES);
  const int in = openat(at.fd, at.rest, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (in < 0)
    return -1;
  // What was opened must be the regular file that was checked.
  if (fstat(in, st) != 0)
    return refuse(in, errno);
  if (!S_ISREG(st->st_mode) || st->st_dev != found.st_dev || st->st_ino != found.st_ino)
    return refuse(in, EACCES);
  return in;
#endif
}
