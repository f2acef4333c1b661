#include "tests/support/programdir.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/posix/runlock.h"
#include "platform/tempname.h"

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

void programdir::SetUp() {
  base = maketempdir("kestrow-run-");
  ASSERT_FALSE(base.empty());
  // Others may enter it, for the runs as the unprivileged user.
  ASSERT_EQ(chmod(base.c_str(), 0755), 0);
  src = base / "src";
  fs::create_directories(src);
  fs::create_directories(base / "scratch");
  setprogdir(base / "prog");
}

void programdir::TearDown() {
  for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) {
    if (umount2(it->c_str(), 0) != 0)
      umount2(it->c_str(), MNT_DETACH);
  }
  removetree(base);
}

void programdir::setprogdir(const fs::path& dir) {
  prog = dir;
  fs::create_directories(prog);
  exe = prog / "kestrow";
  fs::copy_file(KESTROW_EXE, exe, fs::copy_options::overwrite_existing);
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
}

fs::path programdir::installversions() {
  const fs::path to = prog / "kestrow-versions";
  fs::copy_file(KESTROW_VERSIONS_EXE, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec);
  return to;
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
  return snapshotof(prog, source, date);
}

std::set<std::string> programdir::tree() const {
  std::set<std::string> names;
  const fs::path files = prog / "files";
  walktree(files, [&](const fs::directory_entry& e) {
    // The runs' lock file stays at the top of the tree, a run's own
    // bookkeeping, neither a snapshot nor a file that a run left behind.
    if (e.path() == files / runlockname)
      return true;
    std::error_code ec;
    const bool folder = fs::is_directory(e.symlink_status(ec));
    // By name: fs::relative would resolve a link to where it points.
    names.insert(e.path().lexically_relative(files).string() + (folder ? "/" : ""));
    return true;
  });
  return names;
}

std::set<std::string> programdir::snapshotfiles() const {
  std::set<std::string> names;
  for (const std::string& n : tree()) {
    if (n.back() != '/')
      names.insert(n);
  }
  return names;
}

std::set<std::string> programdir::temporaryfiles() const {
  std::set<std::string> names;
  for (const std::string& n : snapshotfiles()) {
    if (n.find(tempfileprefix) != std::string::npos)
      names.insert(n);
  }
  return names;
}

std::set<std::string> programdir::expected(const std::vector<fs::path>& sources,
                                           const std::string& date) const {
  std::set<std::string> names;
  for (const fs::path& s : sources)
    names.insert(snap(s, date).lexically_relative(prog / "files").string());
  return names;
}

std::map<std::string, std::string> programdir::outside() const {
  std::map<std::string, std::string> state;
  const fs::path files = prog / "files", scratch = base / "scratch";
  walktree(base, [&](const fs::directory_entry& e) {
    if (e.path() == files || e.path() == scratch)
      return false;
    struct stat st;
    if (lstat(e.path().c_str(), &st) != 0)
      return true;
    // A folder's own times change when files/ is made in it; its mode and
    // owner are what a run must keep.
    std::string d = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid);
    if (!S_ISDIR(st.st_mode))
      d += " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode) && st.st_size < (1 << 20))
      d += " " + std::to_string(std::hash<std::string>()(readfile(e.path())));
    state[e.path().string()] = d;
    return true;
  });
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
  lchown(base.c_str(), unprivileged, unprivileged);
  walktree(base, [](const fs::directory_entry& e) {
    lchown(e.path().c_str(), unprivileged, unprivileged);
    return true;
  });
}

void programdir::onowntmpfs(const std::string& options) {
  if (!root())
    return;
  const fs::path disk = base / "disk";
  if (!mounttmpfs(disk, options).empty())
    return;
  setprogdir(disk / "prog");
  src = disk / "src";
  fs::create_directories(src);
}

bool programdir::searchingstarter(const fs::path& cwd, runoptions* o) {
  const fs::path starter = base / "scratch" / "env";
  fs::copy_file("/usr/bin/env", starter);
  if (chmod(starter.c_str(), 0755) != 0)
    return false;
  // The capability goes last: a change of owner drops it.
  giveaway();
  // struct vfs_cap_data, revision 2: effective, CAP_DAC_READ_SEARCH (2) permitted.
  const uint32_t caps[5] = {0x02000001, 1u << 2, 0, 0, 0};
  if (setxattr(starter.c_str(), "security.capability", caps, sizeof caps, 0) != 0)
    return false;
  o->asuser = true;
  o->cwd = cwd;
  o->wrapper = {starter.string()};
  return true;
}

namespace {

// This process's environment, with each NAME=value of overrides in place of
// the variable of that name.
std::vector<std::string> environment(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const std::string& kv : overrides) {
      const size_t n = kv.find('=') + 1;
      replaced = replaced || strncmp(*e, kv.c_str(), n) == 0;
    }
    if (!replaced)
      env.emplace_back(*e);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

}  // namespace

result programdir::run(const runoptions& o) {
  result r;
  int outp[2], errp[2];
  if (pipe2(outp, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return r;
  }
  if (pipe2(errp, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    close(outp[0]);
    close(outp[1]);
    return r;
  }
  std::vector<std::string> overrides = o.env;
  if (o.bypath)
    overrides.push_back("PATH=" + prog.string());
  std::vector<std::string> env = environment(overrides);
  // What is started, and the executable's own argv[0]; under a wrapper it is
  // the path that the wrapper starts.
  const fs::path started = o.program.empty() ? exe : o.program;
  const std::string self = o.bypath ? started.filename().string() : started.string();
  const std::string program = o.wrapper.empty() ? self : o.wrapper[0];
  std::vector<std::string> args = o.wrapper;
  args.push_back(o.wrapper.empty() && !o.argv0.empty() ? o.argv0 : self);
  args.insert(args.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv, envp;
  for (std::string& a : args)
    argv.push_back(&a[0]);
  argv.push_back(nullptr);
  for (std::string& kv : env)
    envp.push_back(&kv[0]);
  envp.push_back(nullptr);
  const fs::path cwd = o.cwd.empty() ? base : o.cwd;

  const std::string before = utcdate();
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(outp[1], 1);
    dup2(errp[1], 2);
    // Nothing of the test process is handed down: the run starts with the
    // three standard descriptors only, as a scheduler starts it.
    close_range(3, ~0u, 0);
    if (chdir(cwd.c_str()) != 0)
      _exit(126);
    // An ignored signal stays ignored across exec: the run gets the default
    // action whatever the test process has, so that a write past the size
    // limit ends it unless it turned the signal into EFBIG itself.
    signal(SIGXFSZ, SIG_DFL);
    if (o.fsizelimit >= 0) {
      struct rlimit rl = {static_cast<rlim_t>(o.fsizelimit), static_cast<rlim_t>(o.fsizelimit)};
      setrlimit(RLIMIT_FSIZE, &rl);
    }
    if (o.umask >= 0)
      ::umask(static_cast<mode_t>(o.umask));
    if (o.nofile >= 0) {
      struct rlimit rl = {static_cast<rlim_t>(o.nofile), static_cast<rlim_t>(o.nofile)};
      if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
        _exit(125);
    }
    if (o.nofilesoft >= 0) {
      struct rlimit rl;
      if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
        _exit(125);
      rl.rlim_cur = static_cast<rlim_t>(o.nofilesoft);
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
    if (o.bypath && o.wrapper.empty()) {
      // execvp looks along this process's own PATH.
      environ = envp.data();
      execvp(program.c_str(), argv.data());
    } else {
      execve(program.c_str(), argv.data(), envp.data());
    }
    _exit(127);
  }
  close(outp[1]);
  close(errp[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    close(outp[0]);
    close(errp[0]);
    return r;
  }
  // Both pipes are read to their end while the run goes on, so that neither
  // can fill and stop it, whatever during() does meanwhile.
  std::thread outreader([&] { r.out = drainfd(outp[0]); });
  std::thread errreader([&] { r.err = drainfd(errp[0]); });
  if (o.during)
    o.during(pid);
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  outreader.join();
  errreader.join();
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  r.signal = WIFSIGNALED(ws) ? WTERMSIG(ws) : 0;
  r.date = utcdate();
  EXPECT_NE(r.signal, SIGALRM) << "the run hung and was ended after " << o.timeout << " s";
  // A run across midnight UTC cannot be told apart reliably; it is rare
  // enough to ignore but is reported plainly if it happens.
  EXPECT_EQ(before, r.date) << "the run crossed midnight UTC";
  EXPECT_NE(r.status, 123) << "could not lower the run's priority";
  EXPECT_NE(r.status, 124) << "could not drop to the unprivileged user";
  EXPECT_NE(r.status, 125) << "could not set the open-files limit";
  EXPECT_NE(r.status, 126) << "could not start it in " << cwd;
  EXPECT_NE(r.status, 127) << "could not start " << program;
  return r;
}

void figure(const std::string& name, long long value) {
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  printf("[  FIGURE  ] %s.%s | %s: %lld\n", t ? t->test_suite_name() : "", t ? t->name() : "",
         name.c_str(), value);
  fflush(stdout);
  ::testing::Test::RecordProperty(name, std::to_string(value));
}
