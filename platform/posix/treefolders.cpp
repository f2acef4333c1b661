// A folder of the snapshot tree by itself: lstat tells of a link itself
// rather than of where it leads.
#include <sys/stat.h>

#include <cerrno>

#include "platform/platform.h"

folderkind folderkindof(const char* path) {
  const int err = errno;
  struct stat st;
  const bool seen = lstat(path, &st) == 0;
  errno = err;
  if (!seen)
    return folderkind::unseen;
  return S_ISLNK(st.st_mode) ? folderkind::link : folderkind::plain;
}
