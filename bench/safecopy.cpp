// The least a copier must do for its copies to survive a power cut, timed
// beside kestrow: no copy may appear under its name before its data is on
// stable storage, and every copy is on stable storage when the copier ends.
// Each copy is made into an unnamed file (O_TMPFILE) in the output folder,
// inside the kernel (copy_file_range), with the source's times; the unnamed
// files are kept open until one syncfs has put all of their data on the
// disk, then each is linked to its name, and one more syncfs makes the names
// durable. So a run pays two flushes in all, whatever the number of files,
// and a power cut leaves each name either absent or whole.
//
//   kestrow_safecopy --recent DIR OUT   every regular file of DIR written in
//                                       the last 24 hours
//   kestrow_safecopy OUT                every file named on standard input,
//                                       the names NUL-separated (find -print0)
//
// A copy lands in OUT under its source's last name, in place of any file of
// that name. The open-files soft limit is raised to the hard one; when even
// that cannot hold every unnamed file, they are flushed and named in
// batches. Exit status 0 when every file was copied, 1 when one could not
// be, 2 on wrong arguments.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// A copy made and not yet named.
struct unnamed {
  int fd;
  std::string name;
};

int outfd = -1;
std::vector<unnamed> pending;
size_t batchlimit = 0;  // unnamed files held open at most
bool viaproc = false;   // linkat with AT_EMPTY_PATH was refused: link /proc/self/fd/N
bool failed = false;

void complain(const std::string& what, const std::string& name) {
  fprintf(stderr, "kestrow_safecopy: %s %s: %s\n", what.c_str(), name.c_str(), strerror(errno));
  failed = true;
}

// Where copy_file_range cannot copy between these two files (another file
// system on an old kernel, a file system that does not offer it), through a
// buffer.
bool copybuffered(int in, int out) {
  static char buf[1 << 16];
  for (;;) {
    const ssize_t n = read(in, buf, sizeof buf);
    if (n == 0)
      return true;
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR)
          continue;
        return false;
      }
      done += w;
    }
  }
}

bool copydata(int in, int out) {
  for (bool first = true;; first = false) {
    const ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n == 0)
      return true;
    if (n < 0) {
      if (errno == EINTR)
        continue;
      if (first && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
        return copybuffered(in, out);
      return false;
    }
  }
}

// Links the unnamed file fd as name in the output folder.
int linkname(int fd, const char* name) {
  if (!viaproc) {
    if (linkat(fd, "", outfd, name, AT_EMPTY_PATH) == 0)
      return 0;
    // Without CAP_DAC_READ_SEARCH the kernel refuses AT_EMPTY_PATH with
    // ENOENT; the link through /proc needs no privilege.
    if (errno != ENOENT)
      return -1;
    viaproc = true;
  }
  char proc[64];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, proc, outfd, name, AT_SYMLINK_FOLLOW);
}

// Names one copy whose data is durable. A file of that name already there
// is replaced at once by a rename, so the name never stands empty.
void name(const unnamed& u) {
  if (linkname(u.fd, u.name.c_str()) == 0)
    return;
  if (errno != EEXIST) {
    complain("cannot link", u.name);
    return;
  }
  const std::string tmp = ".safecopy-" + std::to_string(getpid()) + "-" + std::to_string(u.fd);
  unlinkat(outfd, tmp.c_str(), 0);
  if (linkname(u.fd, tmp.c_str()) != 0) {
    complain("cannot link", u.name);
    return;
  }
  if (renameat(outfd, tmp.c_str(), outfd, u.name.c_str()) != 0) {
    complain("cannot rename over", u.name);
    unlinkat(outfd, tmp.c_str(), 0);
  }
}

// The data of every pending copy to the disk, then their names, then the
// names to the disk.
void flush() {
  if (pending.empty())
    return;
  if (syncfs(outfd) != 0) {
    complain("cannot flush the data in", "the output folder");
    return;  // naming them now would not be safe
  }
  for (const unnamed& u : pending)
    name(u);
  if (syncfs(outfd) != 0)
    complain("cannot flush the names in", "the output folder");
  for (const unnamed& u : pending)
    close(u.fd);
  pending.clear();
}

// Copies the open source in (whose status is st) to an unnamed file, kept
// open as a pending copy named name. Closes in.
void copy(int in, const struct stat& st, const char* name) {
  const int out = openat(outfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    complain("cannot make an unnamed file for", name);
    close(in);
    return;
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (!copydata(in, out) || futimens(out, times) != 0) {
    complain("cannot copy", name);
    close(in);
    close(out);
    return;
  }
  close(in);
  pending.push_back({out, name});
  if (pending.size() >= batchlimit)
    flush();
}

// The name a path ends in, as cp -t names its copy.
const char* lastname(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void copyrecent(const char* dir) {
  DIR* d = opendir(dir);
  if (!d) {
    complain("cannot read", dir);
    return;
  }
  const int dfd = dirfd(d);
  // As find -newermt '-86400 seconds': written after this moment.
  struct timespec cut;
  clock_gettime(CLOCK_REALTIME, &cut);
  cut.tv_sec -= 86400;
  while (const dirent* e = readdir(d)) {
    struct stat st;
    if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN)
      continue;
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      complain("cannot look up", e->d_name);
      continue;
    }
    if (!S_ISREG(st.st_mode) || st.st_mtim.tv_sec < cut.tv_sec ||
        (st.st_mtim.tv_sec == cut.tv_sec && st.st_mtim.tv_nsec <= cut.tv_nsec))
      continue;
    const int in = openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
      complain("cannot open", e->d_name);
      continue;
    }
    copy(in, st, e->d_name);
  }
  closedir(d);
}

void copylisted() {
  std::string names;
  char buf[1 << 16];
  for (ssize_t n; (n = read(0, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR)
        continue;
      complain("cannot read", "the names on standard input");
      return;
    }
    names.append(buf, static_cast<size_t>(n));
  }
  for (size_t pos = 0; pos < names.size();) {
    size_t end = names.find('\0', pos);
    if (end == std::string::npos)
      end = names.size();
    const std::string path = names.substr(pos, end - pos);
    pos = end + 1;
    if (path.empty())
      continue;
    const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0) {
      complain("cannot open", path);
      if (in >= 0)
        close(in);
      continue;
    }
    copy(in, st, lastname(path.c_str()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool recent = argc == 4 && strcmp(argv[1], "--recent") == 0;
  if (!recent && argc != 2) {
    fprintf(stderr,
            "usage: kestrow_safecopy --recent DIR OUT\n"
            "       kestrow_safecopy OUT < NUL-separated names\n");
    return 2;
  }
  // Every unnamed file stays open until its batch is flushed.
  struct rlimit rl = {1024, 1024};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    getrlimit(RLIMIT_NOFILE, &rl);
  }
  // Room for the standard files, the output folder, the folder read and
  // one source.
  batchlimit = rl.rlim_cur > 16 ? static_cast<size_t>(rl.rlim_cur) - 16 : 1;
  const char* out = argv[argc - 1];
  outfd = open(out, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (outfd < 0) {
    complain("cannot open", out);
    return 1;
  }
  if (recent)
    copyrecent(argv[2]);
  else
    copylisted();
  flush();
  close(outfd);
  return failed ? 1 : 0;
}
