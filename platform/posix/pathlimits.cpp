// What a POSIX file system can hold: names of at most NAME_MAX bytes (255 on
// every common one, as the program folder's own file system reports it).
// A path of PATH_MAX bytes or more, which the system calls do not take
// whole, is reached in steps (longpath.h), so the path's length sets no
// limit of its own.
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "platform/tempname.h"

namespace {

size_t namemax() {
  static const size_t limit = [] {
    const long n = pathconf(".", _PC_NAME_MAX);
    return n > 0 ? static_cast<size_t>(n) : static_cast<size_t>(NAME_MAX);
  }();
  return limit;
}

// The length of the longest name in path.
size_t longestname(const char* path) {
  size_t longest = 0;
  const char* name = path;
  for (const char* p = path;; ++p) {
    if (*p == '/' || *p == '\0') {
      longest = std::max(longest, static_cast<size_t>(p - name));
      if (*p == '\0')
        break;
      name = p + 1;
    }
  }
  return longest;
}

}  // namespace

bool snapshotpathfits(const char* path) {
  // The temporary file beside the snapshot has the longest name a run gives
  // one, and its folder must hold it as well as the snapshot's own name.
  return longestname(path) <= namemax() && tempfilenamemax <= namemax();
}

bool cannotexist(const char* path) {
  // Wildcards count in the last name only: the search takes one before it
  // for no name at all.
  const char* last = strrchr(path, '/');
  if (last && strcspn(path, "*?") < static_cast<size_t>(last - path))
    return true;
  return longestname(path) > namemax();
}
