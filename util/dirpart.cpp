#include <cstring>

#include "util/util.h"

size_t dirpart(const char* path) {
  size_t n = strlen(path);
  while (n > 0 && !ispathsep(path[n - 1]))
    --n;
  // A bare name after a drive ("c:plan.txt") lies in the current directory of
  // that drive: the drive is its directory part.
  if (n == 0)
    n = drivepart(path);
  return n;
}
