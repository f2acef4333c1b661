// Folders: making one, and the current one.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/lasterror.h"

BOOL CreateDirectoryA(const char* path, LPSECURITY_ATTRIBUTES) {
  // Owner only, whatever the umask. A snapshot keeps its source's permission
  // bits, but not the folders that kept others out of the source: a file
  // readable by all inside a private folder would be readable by all in a
  // snapshot folder open to others. A folder that exists already is left as
  // it is.
  if (mkdir(path, 0700) == 0)
    return TRUE;
  setlasterrorfromerrno(errno, path);
  return FALSE;
}

BOOL SetCurrentDirectoryA(const char* path) {
  if (chdir(path) == 0)
    return TRUE;
  setlasterrorfromerrno(errno, path);
  return FALSE;
}
