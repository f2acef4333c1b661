#include "util/util.h"

const FILETIME FILETIME_none = {0, 0};

int operator==(FILETIME a, FILETIME b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

int operator!=(FILETIME a, FILETIME b) {
  return !(a == b);
}

int operator>=(FILETIME a, FILETIME b) {
  if (a.dwHighDateTime != b.dwHighDateTime)
    return a.dwHighDateTime > b.dwHighDateTime;
  return a.dwLowDateTime >= b.dwLowDateTime;
}

FILETIME filemodified(HANDLE search, const char* filename) {
  // How the time is read, and what has none, is the platform's (a file held
  // open without sharing on Windows, anything but a readable regular file).
  FILETIME modified;
  if (!lastwritetime(search, filename, &modified))
    return FILETIME_none;
  // A time read as 1601-01-01 00:00:00.0 exactly is a time all the same, the
  // oldest there is: taken for FILETIME_none it would make the file count as
  // recent on every run. It becomes the tick after it, as old for any use.
  if (modified == FILETIME_none)
    modified.dwLowDateTime = 1;
  return modified;
}
