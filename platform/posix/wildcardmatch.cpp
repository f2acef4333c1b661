// The name matcher of the directory search, with Windows' wildcard rules.
// fnmatch and glob are not used because they give "[" and "\" a meaning that
// Windows patterns do not have. It has a source of its own so that the fuzz
// target can build it alone.
#include <cstring>

#include "platform/posix/wildcardmatch.h"

bool wildcardmatch(const char* pattern, const char* name) {
  if (strcmp(pattern, "*.*") == 0)
    return true;
  // Greedy match with backtracking to the last "*": linear in practice and
  // never worse than pattern length times name length.
  const char* p = pattern;
  const char* n = name;
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*n) {
    if (*p == '*') {
      star = p++;
      resume = n;
    } else if (*p == '?' || *p == *n) {
      ++p;
      ++n;
    } else if (star) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*')
    ++p;
  return *p == '\0';
}
