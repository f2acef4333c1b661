// Directory creation and the current directory.
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/win32api.h"

BOOL CreateDirectoryA(const char* path, LPSECURITY_ATTRIBUTES) {
  // Owner only, whatever the umask. A snapshot keeps its source's permission
  // bits, but not the folders that kept others out of the source: a file
  // readable by all inside a private folder would be readable by all in a
  // snapshot folder open to others. A folder that exists already is left as
  // it is.
  return mkdir(path, 0700) == 0 ? TRUE : FALSE;
}

BOOL SetCurrentDirectoryA(const char* path) {
  return chdir(path) == 0 ? TRUE : FALSE;
}
