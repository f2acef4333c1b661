// The processes the benchmark starts, and what it asks the system. Linux
// only: wait4 gives the peak memory of each run.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bench/bench.h"
#include "platform/tempname.h"

namespace bench {

[[noreturn]] void die(const std::string& what) {
  fprintf(stderr, "kestrow_bench: %s\n", what.c_str());
  exit(2);
}

// Seconds on the monotonic clock: only the difference of two calls means anything, and setting the
// system's date cannot distort it.
static double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Quotes s as one shell word. A quote inside closes the string, adds an escaped quote and reopens
// it: it's becomes 'it'\''s'.
std::string shq(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// argv[0] must be a path, since execv does not search PATH. Standard error stays the caller's, so
// a tool's messages still show.
runresult runprocess(const std::vector<std::string>& argv) {
  runresult r;
  const double start = now();
  pid_t pid = fork();
  if (pid < 0)
    die("fork failed");
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // _exit, as exit would flush the stdio buffers inherited from the parent and print their text
    // twice.
    _exit(127);
  }
  int ws = 0;
  struct rusage ru;
  if (wait4(pid, &ws, 0, &ru) != pid)
    die("wait4 failed");
  r.seconds = now() - start;
  r.maxrsskib = ru.ru_maxrss;
  // A run ended by a signal gets -1, which no exit status (0 to 255) can equal.
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  return r;
}

bool runquiet(const std::string& command) {
  return runprocess({"/bin/sh", "-c", command + " >/dev/null 2>&1"}).status == 0;
}

long countfiles(const fs::path& dir) {
  long n = 0;
  std::error_code ec;
  // A folder that cannot be opened yields the end iterator, so it counts as 0.
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // kestrow's own files in its tree (the runs' lock, a temporary file) are
    // no snapshots.
    if (it->is_regular_file(ec) &&
        strncmp(it->path().filename().c_str(), tempfileprefix, sizeof tempfileprefix - 1) != 0)
      ++n;
  }
  return n;
}

std::string fsname(const fs::path& p) {
  struct statfs sf;
  if (statfs(p.c_str(), &sf) != 0)
    return "?";
  // Unsigned, so that a value with the top bit set, as 0x9123683E, still matches where f_type is a
  // signed 32-bit field.
  switch (static_cast<unsigned long>(sf.f_type)) {
    case 0xEF53:
      return "ext4";
    case 0x58465342:
      return "xfs";
    case 0x9123683E:
      return "btrfs";
    case 0x01021994:
      return "tmpfs";
    case 0x794C7630:
      return "overlayfs";
  }
  char hex[32];
  snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(sf.f_type));
  return hex;
}

}  // namespace bench
