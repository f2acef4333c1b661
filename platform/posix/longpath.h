// Reaching a path that the system calls cannot take whole. A path of
// PATH_MAX bytes or more fails every call with ENAMETOOLONG, although each
// of its names may fit and the file may well exist. Such a path is reached in
// steps: a leading part of it that fits is opened as a folder, and the rest
// is looked up relative to that folder, as often as it takes. The kernel
// resolves a path one name at a time from where it stands, so the steps
// reach what the whole path names, through links and ".." alike.
#pragma once

#include <fcntl.h>

// Where a path is to be looked up: the rest of it, relative to the folder
// fd (AT_FDCWD for a path that fits whole, or is empty). Pass both to the
// *at call (fstatat, openat, mkdirat, renameat, ...). The folder is closed
// with the atpath.
struct atpath {
  int fd;
  const char* rest;
  atpath() : fd(AT_FDCWD), rest(nullptr) {}
  ~atpath();
  atpath(const atpath&) = delete;
  atpath& operator=(const atpath&) = delete;
};

// Sets *at to reach path, which must outlive it. A path under PATH_MAX costs
// nothing but its length; a longer one opens one folder (needing only the
// right to search it, as a whole path does) for every PATH_MAX bytes or so.
// False, with errno set as the whole path's lookup would have set it, when a
// folder on the way cannot be reached (ENOENT, ENOTDIR, EACCES, ELOOP, ...),
// or ENAMETOOLONG when a single name is PATH_MAX bytes or more.
bool reachpath(const char* path, atpath* at);
