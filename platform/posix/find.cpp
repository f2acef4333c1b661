// Directory search. The folder is read once, as a stream, and each entry is
// matched against the last component of the pattern with Windows' wildcard
// rules (wildcardmatch.cpp).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/posix/find.h"
#include "platform/posix/lasterror.h"
#include "platform/posix/longpath.h"
#include "platform/posix/wildcardmatch.h"

namespace {

struct search {
  DIR* dir;
  std::string pattern;  // the last component of the search pattern
  std::string folder;   // the folder part of an absolute pattern, up to its last "/"
  bool everyname;       // the pattern matches every name ("*", "*.*"): no name is looked at
  // The search of one plain path keeps the path and the status it read for
  // it (stat, a link followed), which the age test of that path takes
  // instead of a stat of its own (searchstatus). Unset for a dangling link,
  // which has no status of its own to give.
  std::string path = std::string();
  bool haskept = false;
  struct stat kept = {};
};

bool haswildcard(const char* s) {
  return strpbrk(s, "*?") != nullptr;
}

// Whether a pattern matches every name, as the usual "*" and "*.*" do: the
// search then passes each entry on without matching it.
bool matcheseveryname(const char* pattern) {
  return pattern[strspn(pattern, "*")] == '\0' || strcmp(pattern, "*.*") == 0;
}

// The attribute bits for an entry of the given type: directories and regular
// files as Windows reports them, everything else marked as a device so that
// callers pass it over.
DWORD attributesfortype(mode_t mode) {
  if (S_ISDIR(mode))
    return FILE_ATTRIBUTE_DIRECTORY;
  if (S_ISREG(mode))
    return FILE_ATTRIBUTE_NORMAL;
  return FILE_ATTRIBUTE_DEVICE;
}

// Fills fd for the entry name of the directory dirfd. The entry's own type
// from readdir is used where it is known, so a plain file costs no stat;
// links and unknown types are followed with one fstatat. Only the fields
// before the name and the name with its terminator are written: nothing reads
// the name's buffer past its end, so it is not cleared for every entry.
bool fillentry(int dirfd, const char* name, unsigned char type, WIN32_FIND_DATAA* fd) {
  size_t len = strlen(name);
  if (len >= sizeof fd->cFileName)
    return false;
  memset(fd, 0, offsetof(WIN32_FIND_DATAA, cFileName));
  memcpy(fd->cFileName, name, len + 1);
  switch (type) {
    case DT_REG:
      fd->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
      return true;
    case DT_DIR:
      fd->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
      return true;
    case DT_FIFO:
    case DT_CHR:
    case DT_BLK:
    case DT_SOCK:
      fd->dwFileAttributes = FILE_ATTRIBUTE_DEVICE;
      return true;
    default:
      break;
  }
  struct stat st;
  if (fstatat(dirfd, name, &st, 0) == 0) {
    fd->dwFileAttributes = attributesfortype(st.st_mode);
  } else if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    // A dangling link names nothing that could be copied.
    fd->dwFileAttributes = FILE_ATTRIBUTE_DEVICE;
  } else {
    // Gone since readdir, or not ours to see: let the caller find out.
    fd->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  }
  return true;
}

// Reads entries until one matches; false at the end of the folder (last
// error ERROR_NO_MORE_FILES) or when it cannot be read further.
bool nextmatch(search* s, WIN32_FIND_DATAA* fd) {
  for (;;) {
    // readdir tells its end from its failure only by errno.
    errno = 0;
    struct dirent* e = readdir(s->dir);
    if (!e) {
      SetLastError(errno == 0 ? ERROR_NO_MORE_FILES : win32errorof(errno));
      return false;
    }
    const char* name = e->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
      continue;
    if (!s->everyname && !wildcardmatch(s->pattern.c_str(), name))
      continue;
    if (fillentry(dirfd(s->dir), name, e->d_type, fd))
      return true;
  }
}

}  // namespace

HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* fd) {
  const char* slash = strrchr(pattern, '/');
  const char* last = slash ? slash + 1 : pattern;
  // An empty last component (an empty line, or a trailing separator) names
  // nothing, as on Windows.
  if (*last == '\0') {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string dir = slash ? std::string(pattern, slash - pattern + 1) : std::string(".");
  // Wildcards count in the last component only; elsewhere Windows refuses
  // them as it refuses any name it cannot hold.
  if (haswildcard(dir.c_str())) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }

  if (!haswildcard(last)) {
    // A plain path: that one entry, if it exists. A path over PATH_MAX is
    // looked up in steps; its file may well exist.
    atpath at;
    if (!reachpath(pattern, &at)) {
      setlasterrorfromerrno(errno, pattern);
      return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    const bool followed = fstatat(at.fd, at.rest, &st, 0) == 0;
    if (!followed) {
      const int err = errno;
      // A dangling link is an entry all the same, one the run passes over.
      if (fstatat(at.fd, at.rest, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        setlasterrorfromerrno(err, pattern);
        return INVALID_HANDLE_VALUE;
      }
    }
    size_t len = strlen(last);
    if (len >= sizeof fd->cFileName) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return INVALID_HANDLE_VALUE;
    }
    memset(fd, 0, sizeof *fd);
    memcpy(fd->cFileName, last, len + 1);
    fd->dwFileAttributes = attributesfortype(st.st_mode);
    search* s = new (std::nothrow) search{nullptr, std::string(), std::string(), false};
    if (!s) {
      SetLastError(ERROR_POSIX_FAILED);
      return INVALID_HANDLE_VALUE;
    }
    if (followed) {
      s->path = pattern;
      s->kept = st;
      s->haskept = true;
    }
    return s;
  }

  atpath at;
  const int dfd =
      reachpath(dir.c_str(), &at) ? openat(at.fd, at.rest, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (dfd < 0) {
    // The folder itself is what is missing, or a file stands in its place.
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : win32errorof(errno));
    return INVALID_HANDLE_VALUE;
  }
  DIR* d = fdopendir(dfd);
  if (!d) {
    SetLastError(win32errorof(errno));
    close(dfd);
    return INVALID_HANDLE_VALUE;
  }
  search* s = new (std::nothrow)
      search{d, last, dir[0] == '/' ? dir : std::string(), matcheseveryname(last)};
  if (!s) {
    SetLastError(ERROR_POSIX_FAILED);
    closedir(d);
    return INVALID_HANDLE_VALUE;
  }
  if (!nextmatch(s, fd)) {
    // A folder read to its end without a match holds nothing by that name.
    const DWORD err = GetLastError() == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : GetLastError();
    FindClose(s);
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  return s;
}

BOOL FindNextFileA(HANDLE h, WIN32_FIND_DATAA* fd) {
  if (h == INVALID_HANDLE_VALUE || !h) {
    SetLastError(ERROR_POSIX_FAILED);
    return FALSE;
  }
  search* s = static_cast<search*>(h);
  if (!s->dir) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;  // a plain path has its one entry only
  }
  return nextmatch(s, fd) ? TRUE : FALSE;
}

BOOL FindClose(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE || !h)
    return FALSE;
  search* s = static_cast<search*>(h);
  if (s->dir)
    closedir(s->dir);
  delete s;
  return TRUE;
}

int searchfolderfd(HANDLE h, const char* path, const char** entry) {
  *entry = path;
  if (h == INVALID_HANDLE_VALUE || !h)
    return AT_FDCWD;
  const search* s = static_cast<const search*>(h);
  // Only an absolute folder is certain to be the one path names: a relative
  // one was resolved from the current directory of that moment.
  if (s->folder.empty())
    return AT_FDCWD;
  const std::string& folder = s->folder;
  if (strncmp(path, folder.c_str(), folder.size()) != 0)
    return AT_FDCWD;
  const char* rest = path + folder.size();
  if (*rest == '\0' || strchr(rest, '/'))
    return AT_FDCWD;
  *entry = rest;
  return dirfd(s->dir);
}

bool reachsearchentry(HANDLE h, const char* path, atpath* at, int* dirfd, const char** entry) {
  *dirfd = searchfolderfd(h, path, entry);
  if (*dirfd != AT_FDCWD)
    return true;
  if (!reachpath(path, at))
    return false;
  *dirfd = at->fd;
  *entry = at->rest;
  return true;
}

const struct stat* searchstatus(HANDLE h, const char* path) {
  if (h == INVALID_HANDLE_VALUE || !h)
    return nullptr;
  const search* s = static_cast<const search*>(h);
  return s->haskept && s->path == path ? &s->kept : nullptr;
}
