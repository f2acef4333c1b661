// Directory creation and the current directory.
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/win32api.h"

BOOL CreateDirectoryA(const char* path, LPSECURITY_ATTRIBUTES) {
  // The process umask trims the mode, as it does for every other program.
  return mkdir(path, 0777) == 0 ? TRUE : FALSE;
}

BOOL SetCurrentDirectoryA(const char* path) {
  return chdir(path) == 0 ? TRUE : FALSE;
}
