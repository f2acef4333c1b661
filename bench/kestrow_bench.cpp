// kestrow against the tools a user would otherwise script for the same daily
// job: find | xargs cp, find | rsync, the bare find scan that any of them
// must pay, and the floor under every scan (floor.cpp: the folder read and
// one fstatat per entry, nothing else); on W1 and W2 also against the same
// tools made durable, cp followed by sync and rsync --fsync, since kestrow
// flushes its snapshots. Builds each workload in a temporary folder, runs
// the tools interleaved (a warm-up round, then A B C A B C ...), and prints
// for each workload the median wall time, kestrow's time over each peer's,
// and the peak resident memory. Every run's output is counted, so a tool
// that copies too little or too much is reported instead of being timed.
//
// Linux only: it uses wait4 for the peak memory of each run, and, as root,
// a loop-mounted XFS image for the clone workload.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct options {
  std::string kestrow = KESTROW_EXE;
  std::string floor = KESTROW_FLOOR_EXE;
  std::string candidate;  // another kestrow build, timed beside the first
  std::string dir;        // where the workloads are made; /var/tmp by default
  int runs = 7;
  std::vector<std::string> workloads = {"W1", "W1again", "W2", "W3", "W4", "W5", "W2xfs"};
  std::vector<long> sizes = {10000, 100000, 1000000};  // W4
  std::vector<long> w5sizes = {100000, 1000000};       // W5
  long bigmib = 512;                                   // W2's file size
  bool keep = false;
};

[[noreturn]] void die(const std::string& what) {
  fprintf(stderr, "kestrow_bench: %s\n", what.c_str());
  exit(2);
}

double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Quotes s for /bin/sh.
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

struct runresult {
  double seconds = 0;
  long maxrsskib = 0;
  int status = -1;
};

// Runs argv with the output discarded; wall time and the peak resident
// memory of the process and everything it waited for.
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
    _exit(127);
  }
  int ws = 0;
  struct rusage ru;
  if (wait4(pid, &ws, 0, &ru) != pid)
    die("wait4 failed");
  r.seconds = now() - start;
  r.maxrsskib = ru.ru_maxrss;
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  return r;
}

bool runquiet(const std::string& command) {
  return runprocess({"/bin/sh", "-c", command + " >/dev/null 2>&1"}).status == 0;
}

long countfiles(const fs::path& dir) {
  long n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec))
      ++n;
  }
  return n;
}

void writeall(int fd, const char* p, size_t n) {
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

// Writes a file of size bytes whose last write lies age seconds back.
void makefile(const fs::path& p, const std::string& block, size_t size, double age) {
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    die("cannot create " + p.string() + ": " + strerror(errno));
  for (size_t done = 0; done < size;) {
    const size_t n = std::min(block.size(), size - done);
    writeall(fd, block.data(), n);
    done += n;
  }
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  t.tv_sec -= static_cast<time_t>(age);
  const struct timespec times[2] = {t, t};
  if (futimens(fd, times) != 0 || close(fd) != 0)
    die("cannot finish " + p.string());
}

// Runs make(i) for i in [0, n) on every core: a million files take long
// enough one by one to be worth it.
void parallelfor(long n, const std::function<void(long)>& make) {
  std::atomic<long> next{0};
  std::vector<std::thread> pool;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < cores; ++t) {
    pool.emplace_back([&] {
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

constexpr double recentage = 1800;    // half an hour back: in the last hour
constexpr double oldage = 2 * 86400;  // two days back

// One workload: a source tree, kestrow installed with its list, and an output
// folder for the peers.
struct workload {
  std::string name, title;
  fs::path home;                   // the workload's own folder
  fs::path src;                    // what the tools read
  std::vector<std::string> lines;  // kestrow's list
  long expected = 0;               // files every tool must copy
  long files = 0;                  // files the tools look at
  bool clearbetweenruns = true;
  bool scanfloor = false;  // also time the bare find scan and the floor
  bool listed = false;     // the peers read the listed names, not a folder
  bool durable = false;    // also time the peers that flush what they wrote
};

fs::path progdir(const workload& w, const std::string& which = "prog") {
  return w.home / which;
}
// Each peer writes a folder of its own: cp flattens, rsync mirrors.
fs::path outdir(const workload& w, const std::string& peer) {
  return w.home / ("out-" + peer);
}

// Installs kestrow (and the candidate build, if any) with the list, and the
// same list NUL-separated for the peers.
void install(const options& o, workload& w) {
  std::string text;
  for (const std::string& l : w.lines)
    text += l + '\n';
  const struct {
    std::string exe, dir;
  } builds[] = {{o.kestrow, "prog"}, {o.candidate, "prog-candidate"}};
  for (const auto& b : builds) {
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

// W1, W4 and W5: one folder of n files of 4 KiB, every (1/share)th of them
// recent (none when share is 0), and one list line DIR/*.
workload onefolder(const options& o, const fs::path& base, const std::string& name, long n,
                   long share) {
  workload w;
  w.name = name;
  w.home = base / name;
  w.src = w.home / "src";
  w.files = n;
  w.scanfloor = true;
  fs::create_directories(w.src);
  const std::string block = block4k();
  parallelfor(n, [&](long i) {
    char file[32];
    snprintf(file, sizeof file, "f%07ld.dat", i);
    const bool recent = share > 0 && i % share == 0;
    makefile(w.src / file, block, block.size(), recent ? recentage : oldage);
  });
  w.expected = share > 0 ? (n + share - 1) / share : 0;
  w.lines = {(w.src / "*").string()};
  install(o, w);
  return w;
}

// W2: four recent files of bigmib MiB each, one list line each.
workload bigfiles(const options& o, const fs::path& base, const std::string& name) {
  workload w;
  w.name = name;
  w.home = base / name;
  w.src = w.home / "src";
  w.files = 4;
  w.listed = true;
  fs::create_directories(w.src);
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<char>((i * 2654435761u) >> 13);
  parallelfor(4, [&](long i) {
    const fs::path p = w.src / ("big" + std::to_string(i) + ".bin");
    makefile(p, block, static_cast<size_t>(o.bigmib) << 20, recentage);
  });
  for (int i = 0; i < 4; ++i)
    w.lines.push_back((w.src / ("big" + std::to_string(i) + ".bin")).string());
  w.expected = 4;
  install(o, w);
  return w;
}

// W3: 10,000 lines, each naming one file in one of 100 folders, half recent.
workload manylines(const options& o, const fs::path& base) {
  workload w;
  w.name = "W3";
  w.home = base / "W3";
  w.src = w.home / "src";
  w.files = 10000;
  w.listed = true;
  for (int d = 0; d < 100; ++d) {
    char folder[16];
    snprintf(folder, sizeof folder, "d%02d", d);
    fs::create_directories(w.src / folder);
  }
  const std::string block = block4k();
  std::vector<std::string> lines(static_cast<size_t>(w.files));
  parallelfor(w.files, [&](long i) {
    char rel[32];
    snprintf(rel, sizeof rel, "d%02ld/f%05ld.dat", i % 100, i);
    makefile(w.src / rel, block, block.size(), i % 2 == 0 ? recentage : oldage);
    lines[static_cast<size_t>(i)] = (w.src / rel).string();
  });
  w.lines = lines;
  w.expected = w.files / 2;
  install(o, w);
  return w;
}

struct tool {
  std::string name;
  std::vector<std::string> argv;
  fs::path out;        // what it writes; cleared before each run
  long expectedfiles;  // what it must have written; -1 when it writes nothing
  std::vector<runresult> results;
  long peakkib = -1;  // peak resident memory by /usr/bin/time, when it could be measured
};

std::vector<tool> toolsfor(const options& o, const workload& w) {
  const std::string recent = "-type f -newermt '-86400 seconds'";
  const std::string scan =
      w.listed ? "find -files0-from " + shq((w.home / "list0").string()) + " -maxdepth 0 " + recent
               : "find " + shq(w.src.string()) + " -maxdepth 1 " + recent;
  std::vector<tool> tools;
  tools.push_back(
      {"kestrow", {(progdir(w) / "kestrow").string()}, progdir(w) / "files", w.expected, {}});
  if (!o.candidate.empty()) {
    const fs::path dir = progdir(w, "prog-candidate");
    tools.push_back(
        {"kestrow candidate", {(dir / "kestrow").string()}, dir / "files", w.expected, {}});
  }
  tools.push_back({"find + xargs cp",
                   {"/bin/sh", "-c",
                    scan + " -print0 | xargs -0 -r cp --preserve=timestamps -t " +
                        shq(outdir(w, "cp").string())},
                   outdir(w, "cp"),
                   w.expected,
                   {}});
  tools.push_back(
      {"find + rsync",
       {"/bin/sh", "-c",
        scan + " -print0 | rsync -t --from0 --files-from=- / " + shq(outdir(w, "rsync").string())},
       outdir(w, "rsync"),
       w.expected,
       {}});
  // The durable peers: like kestrow, they end only once what they wrote is
  // on stable storage, rsync with an fsync of every file, cp with a sync of
  // everything after it.
  if (w.durable) {
    tools.push_back({"find + xargs cp + sync",
                     {"/bin/sh", "-c",
                      scan + " -print0 | xargs -0 -r cp --preserve=timestamps -t " +
                          shq(outdir(w, "cp-sync").string()) + " && sync"},
                     outdir(w, "cp-sync"),
                     w.expected,
                     {}});
    tools.push_back({"find + rsync --fsync",
                     {"/bin/sh", "-c",
                      scan + " -print0 | rsync -t --fsync --from0 --files-from=- / " +
                          shq(outdir(w, "rsync-fsync").string())},
                     outdir(w, "rsync-fsync"),
                     w.expected,
                     {}});
  }
  if (w.scanfloor) {
    tools.push_back({"find (scan only)", {"/bin/sh", "-c", scan}, fs::path(), -1, {}});
    tools.push_back(
        {"floor (getdents64 + fstatat)", {o.floor, w.src.string()}, fs::path(), -1, {}});
  }
  return tools;
}

void clearoutput(const tool& t) {
  if (t.out.empty())
    return;
  fs::remove_all(t.out);
  fs::create_directories(t.out);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct summary {
  std::string workload, title;
  long files;
  std::vector<tool> tools;
};

bool wrongoutput = false;

// The warm-up round, then o.runs rounds of every tool in turn. Outputs are
// cleared (and the disk synced) before each run, outside the timing, unless
// the workload times runs over the previous run's output.
summary measure(const options& o, const workload& w) {
  summary s{w.name, w.title, w.files, toolsfor(o, w)};
  for (int round = -1; round < o.runs; ++round) {
    for (tool& t : s.tools) {
      if (w.clearbetweenruns || round == -1)
        clearoutput(t);
      sync();
      runresult r = runprocess(t.argv);
      if (t.expectedfiles >= 0) {
        const long got = countfiles(t.out);
        if (got != t.expectedfiles || r.status != 0) {
          fprintf(stderr, "%s, %s: wrote %ld files (want %ld), exit status %d\n", w.name.c_str(),
                  t.name.c_str(), got, t.expectedfiles, r.status);
          wrongoutput = true;
        }
      } else if (r.status != 0) {
        // A scan that failed has not paid for the whole folder.
        fprintf(stderr, "%s, %s: exit status %d\n", w.name.c_str(), t.name.c_str(), r.status);
        wrongoutput = true;
      }
      if (round >= 0)
        t.results.push_back(r);
    }
    fprintf(stderr, "%s: round %d of %d done\n", w.name.c_str(), round + 1, o.runs);
  }
  // The peak memory, from one more run of each under /usr/bin/time. wait4
  // alone would also count the benchmark's own pages, which the forked child
  // holds until it execs the tool.
  const fs::path report = w.home / "peak-kib";
  for (tool& t : s.tools) {
    if (w.clearbetweenruns)
      clearoutput(t);
    std::vector<std::string> argv = {"/usr/bin/time", "-f", "%M", "-o", report.string()};
    argv.insert(argv.end(), t.argv.begin(), t.argv.end());
    if (access(argv[0].c_str(), X_OK) == 0 && runprocess(argv).status == 0) {
      std::ifstream in(report);
      in >> t.peakkib;
    }
    clearoutput(t);
  }
  fs::remove(report);
  return s;
}

void printsummary(const summary& s) {
  printf("\n### %s: %s\n\n", s.workload.c_str(), s.title.c_str());
  printf(
      "| tool | median s | min s | max s | kestrow / tool | kestrow / tool, per round "
      "| us per file | peak RSS MiB |\n");
  printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
  std::vector<double> k;
  for (const runresult& r : s.tools[0].results)
    k.push_back(r.seconds);
  const double kmed = median(k);
  for (const tool& t : s.tools) {
    std::vector<double> secs;
    long upper = 0;
    for (const runresult& r : t.results) {
      secs.push_back(r.seconds);
      upper = std::max(upper, r.maxrsskib);
    }
    // Without /usr/bin/time, wait4's figure: an upper bound.
    char rss[32];
    if (t.peakkib >= 0)
      snprintf(rss, sizeof rss, "%.1f", t.peakkib / 1024.0);
    else
      snprintf(rss, sizeof rss, "<= %.1f", upper / 1024.0);
    const double med = median(secs);
    // Two ratios: of the medians, and the median of each round's ratio. The
    // runs of one round follow each other closely, so the second holds when
    // the machine's speed drifts between rounds.
    char ratio[32] = "", perround[32] = "";
    if (&t != &s.tools[0]) {
      std::vector<double> rounds;
      for (size_t i = 0; i < k.size() && i < secs.size(); ++i)
        rounds.push_back(k[i] / secs[i]);
      const double pr = median(rounds);
      snprintf(ratio, sizeof ratio, kmed / med < 0.1 ? "%.4f" : "%.2f", kmed / med);
      snprintf(perround, sizeof perround, pr < 0.1 ? "%.4f" : "%.2f", pr);
    }
    printf("| %s | %.3f | %.3f | %.3f | %s | %s | %.2f | %s |\n", t.name.c_str(), med,
           *std::min_element(secs.begin(), secs.end()), *std::max_element(secs.begin(), secs.end()),
           ratio, perround, med / static_cast<double>(s.files) * 1e6, rss);
  }
  fflush(stdout);
}

double kestrowmedian(const summary& s) {
  std::vector<double> v;
  for (const runresult& r : s.tools[0].results)
    v.push_back(r.seconds);
  return median(v);
}

std::string fsname(const fs::path& p) {
  struct statfs sf;
  if (statfs(p.c_str(), &sf) != 0)
    return "?";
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

// A sparse XFS image, loop-mounted at base/xfs; empty when that cannot be
// done here (not root, no xfsprogs, no loop devices).
fs::path mountxfs(const fs::path& base, long gib, std::string* why) {
  if (geteuid() != 0) {
    *why = "needs root to mount an image";
    return fs::path();
  }
  const fs::path image = base / "xfs.img", mnt = base / "xfs";
  fs::create_directories(mnt);
  if (!runquiet("truncate -s " + std::to_string(gib) + "G " + shq(image.string()))) {
    *why = "cannot make the image file";
  } else if (!runquiet("PATH=$PATH:/usr/sbin:/sbin mkfs.xfs -q -m reflink=1 " +
                       shq(image.string()))) {
    *why = "mkfs.xfs failed (is xfsprogs installed?)";
  } else if (!runquiet("mount -o loop " + shq(image.string()) + " " + shq(mnt.string()))) {
    *why = "the image cannot be loop-mounted here";
  } else {
    return mnt;
  }
  fs::remove(image);
  return fs::path();
}

void usage() {
  fprintf(stderr,
          "usage: kestrow_bench [--kestrow PATH] [--candidate PATH] [--dir DIR] [--runs N]\n"
          "                     [--only W1,W2,...] [--sizes N,N,...] [--w5-sizes N,N,...]\n"
          "                     [--big-mib N] [--keep]\n"
          "workloads: W1 W1again W2 W3 W4 W5 W2xfs\n");
  exit(2);
}

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t comma = s.find(',', pos);
    if (comma == std::string::npos)
      comma = s.size();
    if (comma > pos)
      out.push_back(s.substr(pos, comma - pos));
    pos = comma + 1;
  }
  return out;
}

bool wanted(const options& o, const std::string& w) {
  return std::find(o.workloads.begin(), o.workloads.end(), w) != o.workloads.end();
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc)
        usage();
      return argv[++i];
    };
    if (a == "--kestrow") {
      o.kestrow = value();
    } else if (a == "--candidate") {
      o.candidate = fs::absolute(value()).string();
    } else if (a == "--dir") {
      o.dir = value();
    } else if (a == "--runs") {
      o.runs = std::max(1, atoi(value().c_str()));
    } else if (a == "--only") {
      o.workloads = split(value());
    } else if (a == "--sizes") {
      o.sizes.clear();
      for (const std::string& n : split(value()))
        o.sizes.push_back(atol(n.c_str()));
    } else if (a == "--w5-sizes") {
      o.w5sizes.clear();
      for (const std::string& n : split(value()))
        o.w5sizes.push_back(atol(n.c_str()));
    } else if (a == "--big-mib") {
      o.bigmib = std::max(1L, atol(value().c_str()));
    } else if (a == "--keep") {
      o.keep = true;
    } else {
      usage();
    }
  }
  o.kestrow = fs::absolute(o.kestrow).string();
  if (!fs::exists(o.kestrow))
    die("no kestrow at " + o.kestrow);
  if (!fs::exists(o.floor))
    die("no floor program at " + o.floor);
  for (const char* peer : {"find", "xargs", "cp", "rsync"}) {
    if (!runquiet(std::string("command -v ") + peer))
      die(std::string(peer) + " is not installed");
  }
  if (o.dir.empty())
    o.dir = fs::exists("/var/tmp") ? "/var/tmp" : fs::temp_directory_path().string();
  std::string tmpl = (fs::path(o.dir) / "kestrow-bench-XXXXXX").string();
  if (!mkdtemp(&tmpl[0]))
    die("cannot make a folder in " + o.dir);
  const fs::path base = fs::absolute(tmpl);

  struct utsname u;
  uname(&u);
  printf("## kestrow benchmark\n\n");
  printf(
      "%u cores, %s %s, workloads on %s (%s), median of %d interleaved runs after a warm-up,\n"
      "warm cache, outputs removed and the disk synced before each run.\n",
      std::thread::hardware_concurrency(), u.sysname, u.release, o.dir.c_str(),
      fsname(base).c_str(), o.runs);
  fflush(stdout);

  std::vector<summary> all;
  double w2ext4 = -1;
  const long w1size = 100000;
  auto one = [&](workload w) {
    summary s = measure(o, w);
    printsummary(s);
    all.push_back(s);
    if (!o.keep)
      fs::remove_all(w.home);
    return s;
  };

  if (wanted(o, "W1") || wanted(o, "W1again")) {
    workload w = onefolder(o, base, "W1", w1size, 100);
    w.title = "100,000 files of 4 KiB in one folder, 1% written in the last hour; list line DIR/*";
    w.durable = true;
    if (wanted(o, "W1")) {
      summary s = measure(o, w);
      printsummary(s);
    }
    if (wanted(o, "W1again")) {
      w.name = "W1again";
      w.title = "W1 run a second time the same day, over the first run's output";
      w.clearbetweenruns = false;
      w.scanfloor = false;
      summary s = measure(o, w);
      printsummary(s);
    }
    if (!o.keep)
      fs::remove_all(w.home);
  }
  if (wanted(o, "W5")) {
    for (long n : o.w5sizes) {
      workload w = onefolder(o, base, n == w1size ? "W5" : "W5-" + std::to_string(n), n, 0);
      w.title = "W1 with no recent file at all, " + std::to_string(n) + " files";
      one(w);
    }
  }
  if (wanted(o, "W3")) {
    workload w = manylines(o, base);
    w.title = "10,000 list lines, each one file in one of 100 folders, half recent";
    one(w);
  }
  if (wanted(o, "W2")) {
    workload w = bigfiles(o, base, "W2");
    w.title = "four recent files of " + std::to_string(o.bigmib) + " MiB, one line each, on " +
              fsname(base);
    w.durable = true;
    w2ext4 = kestrowmedian(one(w));
  }
  if (wanted(o, "W2xfs")) {
    std::string why;
    const fs::path mnt = mountxfs(base, 4 * o.bigmib * 3 / 1024 + 2, &why);
    if (mnt.empty()) {
      printf("\n### W2xfs: skipped, %s\n", why.c_str());
    } else {
      workload w = bigfiles(o, mnt, "W2xfs");
      w.title = "W2 on a loop-mounted XFS with reflink";
      const double xfs = kestrowmedian(one(w));
      if (w2ext4 > 0)
        printf("\nkestrow on XFS / kestrow on %s for W2: %.4f (%.2f%%)\n", fsname(base).c_str(),
               xfs / w2ext4, 100 * xfs / w2ext4);
      if (umount2(mnt.c_str(), 0) != 0)
        fprintf(stderr, "could not unmount %s\n", mnt.c_str());
      fs::remove(base / "xfs.img");
    }
  }
  if (wanted(o, "W4")) {
    printf("\n### W4: W1 at %zu sizes, to show how the cost grows\n", o.sizes.size());
    for (long n : o.sizes) {
      workload w = onefolder(o, base, "W4-" + std::to_string(n), n, 100);
      w.title = std::to_string(n) + " files, 1% recent";
      one(w);
    }
  }
  if (!o.keep)
    fs::remove_all(base);
  if (wrongoutput) {
    printf("\nSome runs wrote the wrong number of files; see the messages above.\n");
    return 1;
  }
  return 0;
}
