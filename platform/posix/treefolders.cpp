// A folder of the snapshot tree by itself: lstat tells of a link itself
// rather than of where it leads.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/longpath.h"

folderkind folderkindof(const char* path) {
  const int err = errno;
  atpath at;
  struct stat st;
  const bool seen = reachpath(path, &at) && fstatat(at.fd, at.rest, &st, AT_SYMLINK_NOFOLLOW) == 0;
  errno = err;
  if (!seen)
    return folderkind::unseen;
  return S_ISLNK(st.st_mode) ? folderkind::link : folderkind::plain;
}
