#include "platform/posix/longpath.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// A folder opened only to look names up in it: O_PATH (Linux) and O_SEARCH
// need only the right to search it, as the lookup of a whole path does; a
// folder that can be searched but not read is then reached as it would be
// whole. Elsewhere it is opened for reading, which needs that right too.
#if defined(O_PATH)
constexpr int stepflags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
constexpr int stepflags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int stepflags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

}  // namespace

atpath::~atpath() {
  if (fd >= 0)
    close(fd);
}

bool reachpath(const char* path, atpath* at) {
  if (at->fd >= 0)
    close(at->fd);
  at->fd = AT_FDCWD;
  at->rest = path;
  std::string step;
  while (strlen(at->rest) >= PATH_MAX) {
    // The longest leading part that fits and ends at a separator; its
    // separator stays with it, so that "/" is a step of its own.
    const char* rest = at->rest;
    const char* cut = nullptr;
    for (const char* p = rest; p - rest < PATH_MAX - 1; ++p) {
      if (*p == '/')
        cut = p;
    }
    if (!cut) {
      errno = ENAMETOOLONG;
      return false;
    }
    step.assign(rest, static_cast<size_t>(cut - rest) + 1);
    const int next = openat(at->fd, step.c_str(), stepflags);
    if (next < 0)
      return false;
    if (at->fd >= 0)
      close(at->fd);
    at->fd = next;
    while (*cut == '/')
      ++cut;
    // A path that ends in its separators names the last folder reached.
    at->rest = *cut ? cut : ".";
  }
  return true;
}
