// The sweep of the temporary files that killed runs left (platform/posix/
// sweep.cpp): which process ids count as still in use, and by which time a
// file is judged old.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "platform/posix/sweep.h"
#include "platform/tempname.h"

#include "tests/posix/posixtest.h"
#include "tests/support/testfiles.h"

namespace fs = std::filesystem;

namespace {

class sweeptest : public tempfolder {
 protected:
  // A process id that no process has: a child that has ended and been
  // reaped.
  static pid_t freepid() {
    const pid_t pid = fork();
    if (pid == 0)
      _exit(0);
    if (pid < 0 || waitpid(pid, nullptr, 0) != pid)
      return 0;
    return kill(pid, 0) != 0 && errno == ESRCH ? pid : 0;
  }

  static std::string temp(pid_t pid, uint32_t n) {
    return tempfilename(static_cast<uint32_t>(pid), n);
  }
};

// A process that we may not signal exists all the same: a plain user's
// kill(pid, 0) fails with EPERM for another user's process, pid 1 among
// them, and a run of that other user may be writing the file. The sweep
// runs as such a user, in a child that has dropped root; the file named
// after pid 1 stays, the one named after a free pid goes.
TEST_F(sweeptest, processesofotherusersareinuse) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root, to run the sweep as another user";
  const pid_t gone = freepid();
  ASSERT_GT(gone, 0) << "no free process id found";
  const fs::path out = root / "out";
  fs::create_directories(out);
  const std::string other = temp(1, 5), ended = temp(gone, 6);
  writefile(out / other, "a run of another user may still write this");
  writefile(out / ended, "left by a killed run");
  // The other user must reach the folder and remove what it holds.
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  ASSERT_EQ(chmod(out.c_str(), 0777), 0);
  constexpr uint32_t stayedroot = 0x100, sawpermission = 1, keptother = 2, removedended = 4;
  const childresult r = inchild([&]() -> uint32_t {
    if (!becomeanotheruser() || geteuid() == 0)
      return stayedroot;
    uint32_t seen = 0;
    // What the sweep meets: pid 1 is there, and ours to see but not to
    // signal.
    if (kill(1, 0) != 0 && errno == EPERM)
      seen |= sawpermission;
    sweepfolder(out.string());
    if (readfile(out / other) == "a run of another user may still write this")
      seen |= keptother;
    if (!fs::exists(out / ended))
      seen |= removedended;
    return seen;
  });
  ASSERT_TRUE(r.returned) << r.why;
  ASSERT_NE(r.value, stayedroot) << "the child could not become another user";
  ASSERT_TRUE(r.value & sawpermission) << "kill(1, 0) did not fail with EPERM for another user";
  EXPECT_TRUE(r.value & keptother)
      << "the sweep removed " << other << ", named after a process it may not signal";
  EXPECT_TRUE(r.value & removedended) << "the sweep left " << ended << ", of a process gone";
}

// A temporary file's age is its status-change time's: the copy gives the
// file its source's last-write time, days old for a file that was held
// open, while a run of that process may still be at work. A file of a
// running process written two days ago but changed just now stays; the
// same sweep removes the file of a process gone.
TEST_F(sweeptest, ageisthestatuschangetime) {
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  const pid_t alive = fork();
  if (alive == 0) {
    close(hold[1]);
    char c;
    _exit(read(hold[0], &c, 1) < 0 ? 1 : 0);
  }
  close(hold[0]);
  ASSERT_GT(alive, 0);
  const pid_t gone = freepid();
  const fs::path out = root / "out";
  fs::create_directories(out);
  const std::string running = temp(alive, 1), ended = temp(gone, 2);
  writefile(out / running, "a copy at work");
  writefile(out / ended, "left by a killed run");
  // Two days old by its last write; utimensat itself changes the status
  // now.
  setage(out / running, 2 * 86400);
  struct stat st;
  ASSERT_EQ(stat((out / running).c_str(), &st), 0);
  const time_t now = time(nullptr);
  ASSERT_LT(st.st_mtime, now - 86400) << "the last-write time was not set back";
  ASSERT_GE(st.st_ctime, now - 60) << "the status-change time is not fresh";
  EXPECT_GT(gone, 0) << "no free process id found";
  sweepfolder(out.string());
  close(hold[1]);
  waitpid(alive, nullptr, 0);
  EXPECT_EQ(readfile(out / running), "a copy at work")
      << "the sweep removed the file of a running process, judged by its last write";
  EXPECT_FALSE(fs::exists(out / ended)) << "the sweep left the file of a process gone";
}

}  // namespace
