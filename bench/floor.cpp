// The floor of a scan: what any tool that finds the recent files of a folder
// must pay, and nothing more. It reads the folder with getdents64 into one
// large buffer and calls fstatat once for every entry, relative to the open
// folder; it matches no name, builds no path, copies nothing and prints
// nothing. The benchmark times it beside kestrow and the other tools.
//
// With --list it is the floor of a list of paths instead: it reads the list
// whole, as kestrow reads files.txt (lines end at LF, CR or NUL), and calls
// fstatat once for every line, the path as it stands.
//
//   kestrow_floor DIR
//   kestrow_floor --list FILE
//
// Exit status 0 when the folder or the list was read to its end, 1 when it
// could not be.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The kernel's record of one entry, as getdents64 fills the buffer.
struct linuxdirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Large enough that a folder of a million entries takes a few dozen calls.
alignas(8) char buf[1 << 20];

// One fstatat a line of the list at path; whether the list could be read.
bool statlines(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  // Read whole into a buffer of the list's size, as one piece.
  struct stat ls;
  if (fstat(fd, &ls) != 0) {
    close(fd);
    return false;
  }
  std::string text(static_cast<size_t>(ls.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd, &text[got], text.size() - got);
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0)
      break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  text.resize(got);
  // Each line is cut out in place: its end becomes the NUL that ends its
  // path.
  char* p = &text[0];
  char* const end = p + text.size();
  while (p < end) {
    char* e = p;
    while (e < end && *e != '\n' && *e != '\r' && *e != '\0')
      ++e;
    *e = '\0';
    if (e > p) {
      struct stat st;
      fstatat(AT_FDCWD, p, &st, 0);
    }
    p = e + 1;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--list") == 0)
    return statlines(argv[2]) ? 0 : 1;
  if (argc != 2) {
    fprintf(stderr, "usage: kestrow_floor DIR\n       kestrow_floor --list FILE\n");
    return 2;
  }
  const int dfd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0)
    return 1;
  for (;;) {
    const long n = syscall(SYS_getdents64, dfd, buf, sizeof buf);
    if (n < 0)
      return 1;
    if (n == 0)
      break;
    for (long off = 0; off < n;) {
      const linuxdirent64* e = reinterpret_cast<const linuxdirent64*>(buf + off);
      off += e->d_reclen;
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
        continue;
      // A scan acts on the answer; the floor only pays for it.
      struct stat st;
      fstatat(dfd, name, &st, 0);
    }
  }
  close(dfd);
  return 0;
}
