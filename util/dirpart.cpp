#include <cstring>

#include "util/util.h"

size_t dirpart(const char* path) {
  size_t n = strlen(path);
  while (n > 0 && !ispathsep(path[n - 1]))
    --n;
#ifdef _WIN32
  // "c:plan.txt" lies in the current directory of drive c:.
  if (n == 0 && path[0] != '\0' && path[1] == ':')
    n = 2;
#endif
  return n;
}
