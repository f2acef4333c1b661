#include <cstdlib>
#include <cstring>

#include "util/util.h"

int streqi(char** ps, const char* s) {
  size_t len = strlen(s);
  char* copy = static_cast<char*>(malloc(len + 1));
  // Out of memory leaves *ps null; callers treat that as no string.
  if (copy)
    memcpy(copy, s, len + 1);
  *ps = copy;
  return static_cast<int>(len);
}
