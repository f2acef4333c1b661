// The floor of a scan: what any tool that finds the recent files of a folder
// must pay, and nothing more. It reads the folder with getdents64 into one
// large buffer and calls fstatat once for every entry, relative to the open
// folder; it matches no name, builds no path, copies nothing and prints
// nothing. The benchmark times it beside kestrow and the other tools.
//
//   kestrow_floor DIR
//
// Exit status 0 when the folder was read to its end, 1 when it could not be.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: kestrow_floor DIR\n");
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
