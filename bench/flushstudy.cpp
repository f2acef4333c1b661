// What it costs to make a small run's snapshots durable, two ways, as the
// run's flush does it (platform/posix/snapshot.cpp): each copy an unnamed
// file of 4 KiB, held open, then
//   syncfs   one syncfs of the file system, the links to the final names,
//            and one more syncfs for the names (a batch's way);
//   perfile  an fdatasync of each copy, its link, and then an fsync of its
//            folder and of each folder above it up to the top of the tree
//            (depth folders in all).
// Each point is timed with nothing else writing, and again with another
// process writing 1 GiB to the same file system without flushing it (a dd
// started just before), whose dirty data a syncfs must wait for too.
//
//   kestrow_flushstudy DIR [runs] [depth]
//
// DIR is a folder on the file system to measure (it is filled and emptied
// again). Prints a table of medians in milliseconds on standard output.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double nowms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void die(const char* what) {
  perror(what);
  exit(1);
}

// A chain of depth folders under dir, made once; the last holds the files.
std::vector<std::string> chain(const std::string& dir, int depth) {
  std::vector<std::string> folders;
  std::string path = dir;
  for (int i = 0; i < depth; ++i) {
    path += "/d" + std::to_string(i);
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
      die("mkdir");
    folders.push_back(path);
  }
  return folders;
}

// Writes n unnamed files of 4 KiB into folder, held open.
std::vector<int> stage(const std::string& folder, int n) {
  static char block[4096];
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) {
    block[0] = static_cast<char>(i);
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0)
      die("open O_TMPFILE");
    if (write(fd, block, sizeof block) != static_cast<ssize_t>(sizeof block))
      die("write");
    fds.push_back(fd);
  }
  return fds;
}

void link(int fd, const std::string& folder, int i) {
  const std::string name = folder + "/f" + std::to_string(i);
  if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) != 0) {
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
      die("linkat");
  }
}

double bysyncfs(const std::vector<std::string>& folders, int n) {
  const std::string& folder = folders.back();
  const int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const double start = nowms();
  std::vector<int> fds = stage(folder, n);
  if (syncfs(dfd) != 0)
    die("syncfs");
  for (int i = 0; i < n; ++i) {
    link(fds[static_cast<size_t>(i)], folder, i);
    close(fds[static_cast<size_t>(i)]);
  }
  if (syncfs(dfd) != 0)
    die("syncfs");
  const double took = nowms() - start;
  close(dfd);
  return took;
}

double byfile(const std::vector<std::string>& folders, int n) {
  const std::string& folder = folders.back();
  const double start = nowms();
  std::vector<int> fds = stage(folder, n);
  for (int i = 0; i < n; ++i) {
    if (fdatasync(fds[static_cast<size_t>(i)]) != 0)
      die("fdatasync");
    link(fds[static_cast<size_t>(i)], folder, i);
    close(fds[static_cast<size_t>(i)]);
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    const int dfd = open(it->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0 || fsync(dfd) != 0)
      die("fsync folder");
    close(dfd);
  }
  return nowms() - start;
}

// Empties the files' folder and flushes, untimed, so that each point starts
// with nothing dirty.
void clean(const std::vector<std::string>& folders, int n) {
  for (int i = 0; i < n; ++i)
    unlink((folders.back() + "/f" + std::to_string(i)).c_str());
  sync();
}

// Starts a writer of 1 GiB into dir that does not flush; waits until it has
// begun writing.
pid_t startload(const std::string& dir) {
  const std::string out = dir + "/load";
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string of = "of=" + out;
    execlp("dd", "dd", "if=/dev/zero", of.c_str(), "bs=1M", "count=1024", "status=none",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  struct stat st;
  while (stat(out.c_str(), &st) != 0 || st.st_size < (16 << 20)) {
  }
  return pid;
}

void endload(const std::string& dir, pid_t pid) {
  int status;
  waitpid(pid, &status, 0);
  unlink((dir + "/load").c_str());
  sync();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: kestrow_flushstudy DIR [runs] [depth]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int runs = argc > 2 ? atoi(argv[2]) : 5;
  const int depth = argc > 3 ? atoi(argv[3]) : 5;
  const std::vector<std::string> folders = chain(dir, depth);
  sync();
  const int counts[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};
  printf("files\tsyncfs\tperfile\tsyncfs+dd\tperfile+dd\t(median ms of %d runs, %d folders)\n",
         runs, depth);
  for (int n : counts) {
    std::vector<double> s, f, sl, fl;
    for (int r = 0; r < runs; ++r) {
      s.push_back(bysyncfs(folders, n));
      clean(folders, n);
      f.push_back(byfile(folders, n));
      clean(folders, n);
      pid_t load = startload(dir);
      sl.push_back(bysyncfs(folders, n));
      endload(dir, load);
      clean(folders, n);
      load = startload(dir);
      fl.push_back(byfile(folders, n));
      endload(dir, load);
      clean(folders, n);
    }
    printf("%d\t%.2f\t%.2f\t%.2f\t%.2f\n", n, median(s), median(f), median(sl), median(fl));
    fflush(stdout);
  }
  return 0;
}
