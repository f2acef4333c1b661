// The Win32 last error, for POSIX. Every call of this layer that fails
// records why, in the codes Windows uses, so that the run reads a failure the
// same way on both platforms. errno is translated here and nowhere else.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/folderof.h"
#include "platform/posix/lasterror.h"
#include "platform/posix/longpath.h"

namespace {

// The run is single-threaded, as the Win32 value is per thread.
DWORD lasterror = ERROR_SUCCESS;

// Whether the folder that would hold path exists: the difference between a
// missing entry and a missing folder along the way.
bool folderexists(const char* path) {
  if (!strchr(path, '/'))
    return true;  // the current folder
  const std::string folder = folderof(path);
  atpath at;
  struct stat st;
  return reachpath(folder.c_str(), &at) && fstatat(at.fd, at.rest, &st, 0) == 0 &&
         S_ISDIR(st.st_mode);
}

}  // namespace

DWORD GetLastError() {
  return lasterror;
}

void SetLastError(DWORD err) {
  lasterror = err;
}

DWORD win32errorof(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:  // a folder where a file is wanted, as Windows says
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    default:
      return ERROR_POSIX_FAILED;
  }
}

void setlasterrorfromerrno(int err, const char* path) {
  DWORD code = win32errorof(err);
  if (code == ERROR_FILE_NOT_FOUND && path && !folderexists(path))
    code = ERROR_PATH_NOT_FOUND;
  SetLastError(code);
}
