// The files of the source trees, and kestrow installed beside them with its
// list.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>

#include "bench/bench.h"

namespace bench {

// Short writes are carried on from where they stopped, and any failure other than an interrupted
// call ends the benchmark. makefile fills its files through this, and parallelfor spreads such
// work over threads. install then lays out the folders and lists that the commands from toolsfor
// run on.
static void writeall(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR)
        continue;
      die(std::string("write failed: ") + strerror(errno));
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void makefile(const fs::path& p, const std::string& block, size_t size, double age) {
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    die("cannot create " + p.string() + ": " + strerror(errno));
  for (size_t done = 0; done < size;) {
    // The last piece is cut to fit: 10000 bytes from a 4096-byte block go out as 4096, 4096 and
    // 1808. The block must not be empty.
    const size_t n = std::min(block.size(), size - done);
    writeall(fd, block.data(), n);
    done += n;
  }
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  // Set only after the last write, which would itself move the modification time to now.
  t.tv_sec -= static_cast<time_t>(age);
  const struct timespec times[2] = {t, t};
  if (futimens(fd, times) != 0 || close(fd) != 0)
    die("cannot finish " + p.string());
}

// A million files take long enough one by one to be worth every core.
void parallelfor(long n, const std::function<void(long)>& make) {
  std::atomic<long> next{0};
  std::vector<std::thread> pool;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < cores; ++t) {
    pool.emplace_back([&] {
      // Each thread claims 1024 indexes at once. With n = 2500 the claims start at 0, 1024 and
      // 2048, the last cut at 2500. make runs concurrently and in no fixed order.
      for (long i; (i = next.fetch_add(1024)) < n;) {
        for (long k = i; k < std::min(n, i + 1024); ++k)
          make(k);
      }
    });
  }
  for (std::thread& t : pool)
    t.join();
}

std::string block4k() {
  std::string s(4096, '\0');
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

std::string block1m() {
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<char>((i * 2654435761u) >> 13);
  return block;
}

fs::path progdir(const workload& w, const std::string& which) {
  return w.home / which;
}

fs::path outdir(const workload& w, const std::string& peer) {
  return w.home / ("out-" + peer);
}

void install(const options& o, workload& w) {
  std::string text;
  for (const std::string& l : w.lines)
    text += l + '\n';
  const struct {
    std::string exe, dir;
  } builds[] = {{o.kestrow, "prog"}, {o.candidate, "prog-candidate"}};
  for (const auto& b : builds) {
    // Without a candidate build its path is empty.
    if (b.exe.empty())
      continue;
    const fs::path dir = progdir(w, b.dir);
    fs::create_directories(dir);
    fs::copy_file(b.exe, dir / "kestrow", fs::copy_options::overwrite_existing);
    fs::permissions(dir / "kestrow", fs::perms::owner_all);
    std::ofstream(dir / "files.txt", std::ios::binary | std::ios::trunc) << text;
  }
  std::ofstream list0(w.home / "list0", std::ios::binary | std::ios::trunc);
  for (const std::string& l : w.lines)
    list0 << l << '\0';
}

}  // namespace bench
