// Opening the list. files.txt that is a folder, a FIFO, a device or a socket
// is no list: it is refused at once rather than read, which could block or
// never end.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/platform.h"
#include "platform/posix/openregular.h"

FILE* openlist(const char* name) {
  struct stat st;
  const int fd = openregular(name, &st);
  if (fd < 0)
    return nullptr;
  FILE* in = fdopen(fd, "rb");
  if (!in)
    close(fd);
  return in;
}
