// Helpers shared by the tests of the POSIX side of the platform layer: the
// temporary folder each test works in, one entry of every kind to try a call
// on, a snapshot staged and committed, the hooks that force a way of
// copying, a file system that can clone, and running a call in a child
// process, bounded in time or as another user.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/flavour.h"

#include "tests/posix/copyways.h"
#include "tests/support/testfiles.h"

// A fresh temporary folder for each test, removed after it with all it holds,
// also what a test left read-only or unreadable.
class tempfolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root = maketempdir("kestrow-posix-");
    ASSERT_FALSE(root.empty());
  }
  void TearDown() override { removetree(root); }

  std::filesystem::path root;
};

// One entry of every kind in dir, for the tables of what a call takes and
// what it refuses: a folder "dir", a FIFO "fifo" without a writer, a bound
// socket "sock", and links "tofile" (to dir/file.txt, which the test makes
// as it needs it), "todir", "tofifo", "tozero" (to /dev/zero) and "dangling".
// The socket stays bound while this lives.
class everykind {
 public:
  explicit everykind(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    fs::create_directories(dir / "dir");
    made_ = mkfifo((dir / "fifo").c_str(), 0644) == 0;
    sock_ = bindsocket(dir / "sock");
    made_ = made_ && sock_ >= 0;
    fs::create_symlink(dir / "file.txt", dir / "tofile");
    fs::create_symlink(dir / "dir", dir / "todir");
    fs::create_symlink(dir / "fifo", dir / "tofifo");
    fs::create_symlink("/dev/zero", dir / "tozero");
    fs::create_symlink(dir / "missing", dir / "dangling");
    regular_ = {dir / "file.txt", dir / "tofile"};
    for (const char* name : {"dir", "todir", "fifo", "tofifo", "sock", "tozero"})
      noregular_.push_back(dir / name);
    noregular_.push_back("/dev/null");
  }
  ~everykind() {
    if (sock_ >= 0)
      close(sock_);
  }
  everykind(const everykind&) = delete;
  everykind& operator=(const everykind&) = delete;
  // False when the FIFO or the socket could not be made.
  bool made() const { return made_; }
  // file.txt and the link to it.
  const std::vector<std::filesystem::path>& regularfile() const { return regular_; }
  // The entries that exist and are no regular file (nor a link to one),
  // with the null device besides.
  const std::vector<std::filesystem::path>& noregularfile() const { return noregular_; }

 private:
  bool made_;
  int sock_;
  std::vector<std::filesystem::path> regular_;
  std::vector<std::filesystem::path> noregular_;
};

// The names in dir; a temporary file left behind shows up here.
inline std::set<std::string> names(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir))
    out.insert(e.path().filename().string());
  return out;
}

// A snapshot of src at dst made as a run makes its last one: staged, then
// committed. TRUE when both succeed; when the staging fails, the last error
// is the one it set.
inline BOOL stageandcommit(const std::filesystem::path& src, const std::filesystem::path& dst) {
  fileid source;
  const BOOL staged = stagesnapshot(src.c_str(), dst.c_str(), &source);
  const DWORD err = GetLastError();
  const BOOL committed = commitsnapshots();
  if (!staged)
    SetLastError(err);
  return staged && committed;
}

inline const char* wayname(unsigned way) {
  switch (way) {
    case copyway_clone:
      return "clone";
    case copyway_range:
      return "copy_file_range";
    case copyway_readwrite:
      return "read/write";
    case copyway_all:
      return "any way";
  }
  return "?";
}

// Allows the data copy only the given ways while it lives.
class forceways {
 public:
  explicit forceways(unsigned ways) : before_(setcopyways(ways)) {}
  ~forceways() { setcopyways(before_); }
  forceways(const forceways&) = delete;
  forceways& operator=(const forceways&) = delete;

 private:
  unsigned before_;
};

// Whether copy_file_range works between two files of dir; some file systems
// and old kernels do not offer it.
inline bool rangecopyworks(const std::filesystem::path& dir) {
  const std::filesystem::path in = dir / "probe-in";
  const std::filesystem::path out = dir / "probe-out";
  writefile(in, "probe");
  const int ifd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
  const int ofd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const bool works = ifd >= 0 && ofd >= 0 && copy_file_range(ifd, nullptr, ofd, nullptr, 5, 0) == 5;
  if (ifd >= 0)
    close(ifd);
  if (ofd >= 0)
    close(ofd);
  std::error_code ec;
  std::filesystem::remove(in, ec);
  std::filesystem::remove(out, ec);
  return works;
}

// The ways to force in turn in dir: each single way that works there, and
// the default choice among them. The portable code reads and writes only.
inline std::vector<unsigned> waysfor(const std::filesystem::path& dir) {
  std::vector<unsigned> ways = {copyway_readwrite, copyway_all};
#ifdef KESTROW_LINUX
  if (rangecopyworks(dir))
    ways.push_back(copyway_range);
#else
  (void)dir;
#endif
  return ways;
}

// Runs a program found on PATH (or in the sbin folders), its output
// discarded; true when it exits with status 0.
inline bool runquiet(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    const char* path = getenv("PATH");
    std::string full = std::string(path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
    setenv("PATH", full.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int ws = 0;
  return pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
}

// Mounts a file system that can clone (XFS, else btrfs) from a sparse image
// under root and returns the folder it is mounted at, which *mounted names
// too, for the caller to unmount; empty, with the reason in why, where the
// machine does not allow it.
inline std::filesystem::path mountreflinkfs(const std::filesystem::path& root, std::string* mounted,
                                            std::string* why) {
  namespace fs = std::filesystem;
  if (geteuid() != 0) {
    *why = "not running as root, so no file system image can be mounted";
    return fs::path();
  }
  const struct {
    const char* mkfs;
    const char* size;
    long magic;
  } kinds[] = {
      {"mkfs.xfs", "320M", XFS_SUPER_MAGIC},
      {"mkfs.btrfs", "128M", BTRFS_SUPER_MAGIC},
  };
  const fs::path mnt = root / "mnt";
  fs::create_directories(mnt);
  *why = "neither mkfs.xfs (xfsprogs) nor mkfs.btrfs (btrfs-progs) made an image that mounts";
  for (const auto& k : kinds) {
    const std::string image = (root / (std::string(k.mkfs) + ".img")).string();
    if (!runquiet({"truncate", "-s", k.size, image}) || !runquiet({k.mkfs, "-q", image}))
      continue;
    if (!runquiet({"mount", "-o", "loop", image, mnt.string()})) {
      *why = std::string("an image made by ") + k.mkfs +
             " could not be loop-mounted (no loop devices here?)";
      continue;
    }
    *mounted = mnt.string();
    struct statfs sf;
    if (statfs(mnt.c_str(), &sf) == 0 && static_cast<long>(sf.f_type) == k.magic)
      return mnt;
    umount2(mounted->c_str(), 0);
    mounted->clear();
  }
  return fs::path();
}

// The user and group that becomeanotheruser takes on as root: "nobody".
constexpr uid_t otheruser = 65534;
constexpr gid_t othergroup = 65534;

// Makes this process another user's: otheruser when it runs as root, so that
// permission bits bind it; otherwise it stays as it is, and the files it
// owns bind it through their owner bits. False when the change failed.
inline bool becomeanotheruser() {
  if (geteuid() != 0)
    return true;
  return setgroups(0, nullptr) == 0 && setgid(othergroup) == 0 && setuid(otheruser) == 0;
}

// How a call run by inchild ended: the value it returned, or why there is
// none ("blocked for 10 seconds", an exit status, a signal).
struct childresult {
  bool returned;
  uint32_t value;
  std::string why;
};

constexpr const char* blocked = "blocked for 10 seconds";

// Runs body in a child process that an alarm ends after 10 seconds, so that
// a call that blocks (an open that waits for a FIFO's writer, say) fails its
// test in seconds rather than at the suite's timeout, and so that what the
// body changes in its process (its user, its limits, its mounts) ends with
// it. The body must not use gtest's assertions: they would report in the
// child.
inline childresult inchild(const std::function<uint32_t()>& body) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0)
    return {false, 0, "no pipe"};
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    alarm(10);
    const uint32_t value = body();
    _exit(write(out[1], &value, sizeof value) == sizeof value ? 0 : 125);
  }
  close(out[1]);
  uint32_t value = 0;
  ssize_t n = -1;
  if (pid > 0)
    n = read(out[0], &value, sizeof value);
  close(out[0]);
  int ws = 0;
  if (pid < 0 || waitpid(pid, &ws, 0) != pid)
    return {false, 0, "not run"};
  if (WIFSIGNALED(ws))
    return {false, 0,
            WTERMSIG(ws) == SIGALRM ? blocked : "ended by signal " + std::to_string(WTERMSIG(ws))};
  if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0 || n != sizeof value)
    return {false, 0, "exited with status " + std::to_string(WEXITSTATUS(ws))};
  return {true, value, ""};
}
