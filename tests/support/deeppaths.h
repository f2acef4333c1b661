// Paths longer than the system calls take whole (PATH_MAX): made, written,
// read and removed one folder at a time, relative to the folder above, so
// that the tests' fixtures never depend on the code they test.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

// A relative path of depth folders, each name namelen bytes of its own
// letter: 22 folders of 200 bytes make a path of over 4,400 bytes.
inline std::string deeprelative(int depth, size_t namelen) {
  std::string rel;
  for (int i = 0; i < depth; ++i) {
    if (i)
      rel += '/';
    rel += std::string(namelen, static_cast<char>('a' + i % 26));
  }
  return rel;
}

// The names of a relative path, in order.
inline std::vector<std::string> pathnames(const std::string& rel) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= rel.size()) {
    const size_t slash = rel.find('/', start);
    const size_t end = slash == std::string::npos ? rel.size() : slash;
    if (end > start)
      names.push_back(rel.substr(start, end - start));
    if (slash == std::string::npos)
      break;
    start = slash + 1;
  }
  return names;
}

// A descriptor of the folder rel under base, made (mode 0700) where missing
// when make is set; -1 when it cannot be reached.
inline int deepfolder(const std::string& base, const std::string& rel, bool make) {
  int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const std::string& name : pathnames(rel)) {
    if (fd < 0)
      return -1;
    if (make)
      mkdirat(fd, name.c_str(), 0700);
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  return fd;
}

// The folder part and the name of a relative path.
inline void splitdeep(const std::string& rel, std::string* folder, std::string* name) {
  const size_t slash = rel.rfind('/');
  *folder = slash == std::string::npos ? std::string() : rel.substr(0, slash);
  *name = slash == std::string::npos ? rel : rel.substr(slash + 1);
}

// Writes bytes to the file rel under base, making its folders, and gives it
// a last-write time age seconds ago. False when any step fails.
inline bool writedeep(const std::string& base, const std::string& rel, const std::string& bytes,
                      double age) {
  std::string folder, name;
  splitdeep(rel, &folder, &name);
  const int dir = deepfolder(base, folder, true);
  if (dir < 0)
    return false;
  const int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  if (fd >= 0)
    close(fd);
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct timespec times[2];
  times[0].tv_sec = now.tv_sec - static_cast<time_t>(age);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  ok = ok && utimensat(dir, name.c_str(), times, 0) == 0;
  close(dir);
  return ok;
}

// The content of the file rel under base; found is false when it cannot be
// read.
inline std::string readdeep(const std::string& base, const std::string& rel, bool* found) {
  std::string folder, name, bytes;
  splitdeep(rel, &folder, &name);
  *found = false;
  const int dir = deepfolder(base, folder, false);
  if (dir < 0)
    return bytes;
  const int fd = openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
  close(dir);
  if (fd < 0)
    return bytes;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0)
    bytes.append(buf, static_cast<size_t>(n));
  *found = n == 0;
  close(fd);
  return bytes;
}

// The names in the folder rel under base, "." and ".." left out; found is
// false when it cannot be read.
inline std::vector<std::string> deepnames(const std::string& base, const std::string& rel,
                                          bool* found) {
  std::vector<std::string> names;
  *found = false;
  const int dir = deepfolder(base, rel, false);
  DIR* d = dir >= 0 ? fdopendir(dir) : nullptr;
  if (!d) {
    if (dir >= 0)
      close(dir);
    return names;
  }
  while (struct dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  closedir(d);
  *found = true;
  return names;
}

// Sets the mode of the entry rel under base, from the folder above it.
inline bool chmoddeep(const std::string& base, const std::string& rel, mode_t mode) {
  std::string folder, name;
  splitdeep(rel, &folder, &name);
  const int dir = deepfolder(base, folder, false);
  const bool ok = dir >= 0 && fchmodat(dir, name.c_str(), mode, 0) == 0;
  if (dir >= 0)
    close(dir);
  return ok;
}

// Gives the open folder dir and everything in it, however deep, to uid and
// gid, and closes it. False when any of it could not be given.
inline bool chowndeepin(int dir, uid_t uid, gid_t gid) {
  bool ok = fchown(dir, uid, gid) == 0;
  DIR* d = fdopendir(dir);
  if (!d) {
    close(dir);
    return false;
  }
  while (struct dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..")
      continue;
    const int sub = openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0)
      ok = chowndeepin(sub, uid, gid) && ok;
    else
      ok = fchownat(dirfd(d), name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) == 0 && ok;
  }
  closedir(d);
  return ok;
}

// Gives the folder top and everything under it, however deep, to uid and
// gid.
inline bool chowndeep(const std::string& top, uid_t uid, gid_t gid) {
  const int dir = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return dir >= 0 && chowndeepin(dir, uid, gid);
}

// Removes everything in the open folder dir, however deep, and closes it.
inline void emptydeep(int dir) {
  DIR* d = fdopendir(dir);
  if (!d) {
    close(dir);
    return;
  }
  while (struct dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..")
      continue;
    if (unlinkat(dirfd(d), name.c_str(), 0) == 0)
      continue;
    fchmodat(dirfd(d), name.c_str(), 0700, 0);
    const int sub = openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0)
      emptydeep(sub);
    unlinkat(dirfd(d), name.c_str(), AT_REMOVEDIR);
  }
  closedir(d);
}

// Removes the folder top and everything under it, however deep.
inline void removedeep(const std::string& top) {
  const int dir = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0)
    emptydeep(dir);
  rmdir(top.c_str());
}
