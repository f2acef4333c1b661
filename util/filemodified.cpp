#include "util/util.h"

#ifndef _WIN32
#include "platform/posix/posix.h"
#endif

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

FILETIME filemodified(const char* filename) {
#ifdef _WIN32
  // Read access with nothing shared: on Windows a file that someone else has
  // open (being written, say) yields no time, and counts as recent.
  HANDLE hfile = CreateFileA(filename, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (hfile == INVALID_HANDLE_VALUE)
    return FILETIME_none;
  FILETIME modified;
  if (!GetFileTime(hfile, nullptr, nullptr, &modified))
    modified = FILETIME_none;
  CloseHandle(hfile);
  return modified;
#else
  // Without share modes, opening the file would tell nothing that its status
  // and permission bits do not: most files that are not recent cost a
  // single stat.
  FILETIME modified;
  if (!readablefiletime(filename, &modified))
    return FILETIME_none;
  return modified;
#endif
}
