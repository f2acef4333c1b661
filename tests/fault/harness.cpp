#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace fault {

std::string utcdate() {
  time_t t = time(nullptr);
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[16];
  strftime(buf, sizeof buf, "%Y%m%d", &tm);
  return buf;
}

double now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

void figure(const std::string& name, long long value) {
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  printf("[  FIGURE  ] %s.%s | %s: %lld\n", t ? t->test_suite_name() : "", t ? t->name() : "",
         name.c_str(), value);
  fflush(stdout);
  ::testing::Test::RecordProperty(name, std::to_string(value));
}

std::string pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  uint64_t x = 0x9e3779b97f4a7c15ull * (seed + 1);
  for (size_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (size_t k = 0; k < 8 && i + k < size; ++k)
      s[i + k] = static_cast<char>(x >> (8 * k));
  }
  return s;
}

std::vector<event> readlog(const fs::path& log) {
  std::vector<event> events;
  std::ifstream in(log, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("entry ", 0) == 0) {
      if (!events.empty())
        events.back().entry = line.substr(6);
      continue;
    }
    if (line.rfind("action ", 0) == 0)
      continue;
    event e;
    size_t a = line.find(' ');
    size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (b == std::string::npos)
      continue;
    e.seq = std::stol(line.substr(0, a));
    e.call = line.substr(a + 1, b - a - 1);
    e.arg = line.substr(b + 1);
    events.push_back(e);
  }
  return events;
}

void programdir::SetUp() {
  base = maketempdir("kestrow-fault-");
  ASSERT_FALSE(base.empty());
  ASSERT_EQ(chmod(base.c_str(), 0755), 0);
  prog = base / "prog";
  src = base / "src";
  fs::create_directories(prog);
  fs::create_directories(src);
  fs::create_directories(base / "scratch");
  exe = prog / "kestrow";
  fs::copy_file(KESTROW_EXE, exe);
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
}

void programdir::TearDown() {
  std::error_code ec;
  for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) {
    if (umount2(it->c_str(), 0) != 0)
      umount2(it->c_str(), MNT_DETACH);
  }
  // Whatever a test made read-only is opened up again so that it can go.
  for (auto it = fs::recursive_directory_iterator(base, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec)
      break;
    if (it->is_directory(ec) && !it->is_symlink(ec))
      chmod(it->path().c_str(), 0755);
  }
  fs::remove_all(base, ec);
}

void programdir::list(const std::string& bytes) {
  writefile(prog / "files.txt", bytes);
}

fs::path programdir::make(const std::string& rel, const std::string& content, double age) {
  fs::path p = src / rel;
  fs::create_directories(p.parent_path());
  writefile(p, content);
  setage(p, age);
  return p;
}

fs::path programdir::snap(const fs::path& source, const std::string& date) const {
  // A relative line is mirrored as it is written, from the program folder.
  return snapshotof(prog, source, date);
}

std::set<std::string> programdir::snapshotfiles() const {
  std::set<std::string> names;
  const fs::path files = prog / "files";
  std::error_code ec;
  if (!fs::exists(files, ec))
    return names;
  for (auto it = fs::recursive_directory_iterator(files, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec)
      break;
    if (!it->is_directory(ec) || it->is_symlink(ec))
      names.insert(fs::relative(it->path(), files).string());
  }
  return names;
}

std::set<std::string> programdir::expected(const std::vector<fs::path>& sources,
                                           const std::string& date) const {
  std::set<std::string> names;
  for (const fs::path& s : sources)
    names.insert(fs::relative(snap(s, date), prog / "files").string());
  return names;
}

std::map<std::string, std::string> programdir::outside() const {
  std::map<std::string, std::string> state;
  const fs::path files = prog / "files", scratch = base / "scratch";
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(base, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec)
      break;
    if (it->path() == files || it->path() == scratch) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0)
      continue;
    // A folder's own times change when files/ is made in it; its mode and
    // owner are what a run must keep.
    std::string d = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid);
    if (!S_ISDIR(st.st_mode))
      d += " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode) && st.st_size < (1 << 20))
      d += " " + std::to_string(std::hash<std::string>()(readfile(it->path())));
    state[it->path().string()] = d;
  }
  return state;
}

void programdir::savetree(const std::string& name) {
  const fs::path kept = base / "scratch" / ("tree-" + name);
  std::error_code ec;
  fs::remove_all(kept, ec);
  fs::copy(prog / "files", kept, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

void programdir::restoretree(const std::string& name) {
  const fs::path kept = base / "scratch" / ("tree-" + name);
  std::error_code ec;
  fs::remove_all(prog / "files", ec);
  fs::copy(kept, prog / "files", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

std::string programdir::mounttmpfs(const fs::path& dir, const std::string& options) {
  if (!root())
    return "mounting a tmpfs needs root";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    return std::string("mount -t tmpfs -o ") + options + ": " + strerror(errno);
  mounts_.push_back(dir);
  return "";
}

long long programdir::usedbytes(const fs::path& dir) const {
  struct statvfs sv;
  if (statvfs(dir.c_str(), &sv) != 0)
    return -1;
  return static_cast<long long>(sv.f_blocks - sv.f_bfree) * static_cast<long long>(sv.f_frsize);
}

long long programdir::usedinodes(const fs::path& dir) const {
  struct statvfs sv;
  if (statvfs(dir.c_str(), &sv) != 0)
    return -1;
  return static_cast<long long>(sv.f_files - sv.f_ffree);
}

bool programdir::root() const {
  return geteuid() == 0;
}

void programdir::giveaway() {
  if (!root())
    return;
  std::error_code ec;
  lchown(base.c_str(), unprivileged, unprivileged);
  for (auto it = fs::recursive_directory_iterator(base, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec)
      break;
    lchown(it->path().c_str(), unprivileged, unprivileged);
  }
}

namespace {

// The whole output a run wrote to the memory file fd; closes fd.
std::string drainmemfd(int fd) {
  lseek(fd, 0, SEEK_SET);
  return drainfd(fd);
}

}  // namespace

result programdir::run(const runoptions& o) {
  result r;
  int outfd = memfd_create("kestrow-out", MFD_CLOEXEC);
  int errfd = memfd_create("kestrow-err", MFD_CLOEXEC);
  if (outfd < 0 || errfd < 0) {
    ADD_FAILURE() << "memfd_create: " << strerror(errno);
    return r;
  }
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (strncmp(*e, "KFH_", 4) != 0 && strncmp(*e, "ASAN_OPTIONS=", 13) != 0 &&
        strncmp(*e, "LD_PRELOAD=", 11) != 0)
      env.emplace_back(*e);
  }
  std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
  if (o.hook) {
    // The hook comes before the sanitizer runtime in the list of libraries,
    // which the runtime would otherwise refuse.
    asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
    env.push_back(std::string("LD_PRELOAD=") + FAULT_HOOK);
    if (!o.hooklog.empty())
      env.push_back("KFH_LOG=" + o.hooklog);
    if (o.at > 0)
      env.push_back("KFH_AT=" + std::to_string(o.at));
    if (!o.when.empty())
      env.push_back("KFH_WHEN=" + o.when);
    if (!o.what.empty())
      env.push_back("KFH_DO=" + o.what);
    if (o.err)
      env.push_back("KFH_ERRNO=" + std::to_string(o.err));
    if (!o.path.empty())
      env.push_back("KFH_PATH=" + o.path);
    if (!o.from.empty())
      env.push_back("KFH_FROM=" + o.from);
    if (o.killbytes >= 0)
      env.push_back("KFH_KILLBYTES=" + std::to_string(o.killbytes));
    if (o.notmpfile)
      env.push_back("KFH_NOTMPFILE=1");
    if (o.nocopyrange)
      env.push_back("KFH_NOCOPYRANGE=1");
  }
  if (!asan.empty())
    env.push_back("ASAN_OPTIONS=" + asan);
  for (const std::string& kv : o.env)
    env.push_back(kv);

  std::vector<std::string> args = o.wrapper;
  args.push_back(exe.string());
  std::vector<char*> argv, envp;
  for (std::string& a : args)
    argv.push_back(&a[0]);
  argv.push_back(nullptr);
  for (std::string& kv : env)
    envp.push_back(&kv[0]);
  envp.push_back(nullptr);

  const std::string before = utcdate();
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(outfd, 1);
    dup2(errfd, 2);
    // Nothing of the test process is handed down: the run starts with the
    // three standard descriptors only, as a scheduler starts it.
    close_range(3, ~0u, 0);
    if (chdir(base.c_str()) != 0)
      _exit(126);
    if (o.nofile >= 0) {
      struct rlimit rl = {static_cast<rlim_t>(o.nofile), static_cast<rlim_t>(o.nofile)};
      if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
        _exit(125);
    }
    if (o.nice && setpriority(PRIO_PROCESS, 0, o.nice) != 0)
      _exit(123);
    if (o.asuser && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(unprivileged) != 0 || setuid(unprivileged) != 0)
        _exit(124);
    }
    // A run that hangs is ended rather than hanging the tests.
    alarm(static_cast<unsigned>(o.timeout));
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    return r;
  }
  if (o.during)
    o.during(pid);
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  r.signal = WIFSIGNALED(ws) ? WTERMSIG(ws) : 0;
  r.out = drainmemfd(outfd);
  r.err = drainmemfd(errfd);
  r.date = utcdate();
  EXPECT_NE(r.signal, SIGALRM) << "the run hung and was ended after " << o.timeout << " s";
  EXPECT_EQ(before, r.date) << "the run crossed midnight UTC";
  EXPECT_NE(r.status, 123) << "could not lower the run's priority";
  EXPECT_NE(r.status, 124) << "could not drop to the unprivileged user";
  EXPECT_NE(r.status, 125) << "could not set the open-files limit";
  EXPECT_NE(r.status, 127) << "could not start " << argv[0];
  return r;
}

std::vector<event> programdir::trace(runoptions o) {
  o.hook = true;
  o.hooklog = (base / "scratch" / ("trace-" + std::to_string(++serial_) + ".log")).string();
  o.at = 0;
  result r = run(o);
  EXPECT_TRUE(r.status == 0 || r.status == 2)
      << "a plain run under the hook ended with status " << r.status << ", signal " << r.signal
      << ": " << r.err;
  return readlog(o.hooklog);
}

}  // namespace fault
