// What a POSIX file system can hold: names of at most NAME_MAX bytes (255 on
// every common one, as the program folder's own file system reports it),
// and paths that the system calls take whole, under PATH_MAX.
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

}  // namespace

bool snapshotpathfits(const char* path) {
  // The temporary file beside the snapshot has the longest name a run gives
  // one, and the path must hold it as well as the snapshot's own name.
  const char* name = path;
  for (const char* p = path;; ++p) {
    if (*p == '/' || *p == '\0') {
      if (static_cast<size_t>(p - name) > namemax())
        return false;
      if (*p == '\0')
        break;
      name = p + 1;
    }
  }
  const size_t folder = static_cast<size_t>(name - path);
  const size_t longest = std::max(strlen(name), tempfilenamemax);
  return folder + longest < PATH_MAX;
}
