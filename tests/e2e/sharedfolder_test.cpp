// Runs that share a program folder: a container that shares it runs in a
// pid namespace of its own, and machines that keep it on one network share
// see none of each other's processes. Neither may remove the temporary files
// of another run that is still going, however its process id looks from
// here, while the files of a run that has ended still go with the next run
// that copies into their folder.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/runlock.h"
#include "platform/tempname.h"
#include "tests/e2e/e2e.h"

namespace {

// Whether the child pid has ended, without reaping it.
bool ended(pid_t pid) {
  siginfo_t info;
  memset(&info, 0, sizeof info);
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Whether folder holds a temporary file of a run.
bool holdstemporaryfile(const fs::path& folder) {
  DIR* d = opendir(folder.c_str());
  if (!d)
    return false;
  bool found = false;
  uint32_t pid = 0;
  while (struct dirent* e = readdir(d)) {
    if (tempfilepid(e->d_name, &pid))
      found = true;
  }
  closedir(d);
  return found;
}

// unshare(1), when it is there and can give a program a pid namespace of
// its own; empty otherwise.
std::string unshareprogram() {
  for (const char* p : {"/usr/bin/unshare", "/bin/unshare"}) {
    if (access(p, X_OK) == 0 &&
        system((std::string(p) + " --pid --fork --mount-proc true >/dev/null 2>&1").c_str()) == 0)
      return p;
  }
  return "";
}

// The lock of the code under test, taken by the test process for a run that
// goes on elsewhere.
#ifdef F_OFD_SETLK
constexpr int setlockcommand = F_OFD_SETLK;
#else
constexpr int setlockcommand = F_SETLK;
#endif

class sharedfolder : public e2e {};

// Two runs at once over one program folder and one list of 1,500 files, the
// second in a pid namespace of its own, as in a container that shares the
// folder: it starts once the first run's copies wait under their temporary
// names (the first run has too few descriptors to hold its copies open and
// unnamed, so each is named once complete), where its sweep, before its first copy into their
// folder, finds them named after an id that no process in its namespace has. Both runs end with
// status 0, every snapshot is whole and no temporary file is left, in every round.
TEST_F(sharedfolder, tworunsatonceoneinitsownpidnamespace) {
  if (!root())
    GTEST_SKIP() << "a pid namespace of its own needs root";
  const std::string unshare = unshareprogram();
  if (unshare.empty())
    GTEST_SKIP() << "unshare --pid --fork --mount-proc is not to be had here";
  constexpr int files = 1500, rounds = 5;
  std::vector<fs::path> sources;
  std::vector<std::string> contents;
  for (int i = 0; i < files; ++i) {
    char name[32];
    snprintf(name, sizeof name, "many/f%04d.txt", i);
    contents.push_back("file " + std::to_string(i) + " " + pattern(64, static_cast<unsigned>(i)));
    sources.push_back(make(name, contents.back(), 60));
  }
  list((src / "many" / "*").string() + "\n");
  int struck = 0, whole = 0;
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::error_code ec;
    fs::remove_all(prog / "files", ec);
    const fs::path folder = snap(sources[0], utcdate()).parent_path();
    bool waiting = false;
    result inner;
    runoptions host;
    host.nofile = 40;
    host.during = [&](pid_t pid) {
      const double deadline = now() + 30;
      while (!ended(pid) && now() < deadline && !waiting)
        waiting = holdstemporaryfile(folder);
      runoptions contained;
      contained.wrapper = {unshare, "--pid", "--fork", "--mount-proc"};
      inner = programdir::run(contained);
    };
    const result outer = programdir::run(host);
    struck += waiting;
    EXPECT_EQ(outer.status, 0) << "the run on the host" << outer.err;
    EXPECT_EQ(inner.status, 0) << "the run in its own pid namespace" << inner.err;
    EXPECT_EQ(outer.out + outer.err + inner.out + inner.err, "");
    ASSERT_EQ(outer.date, inner.date) << "the runs crossed midnight UTC";
    EXPECT_EQ(temporaryfiles(), std::set<std::string>()) << "temporary files were left";
    EXPECT_EQ(snapshotfiles(), expected(sources, outer.date));
    int bad = 0;
    for (int i = 0; i < files; ++i)
      bad += readfile(snap(sources[static_cast<size_t>(i)], outer.date)) != contents[i];
    EXPECT_EQ(bad, 0) << "snapshots that are not their file whole";
    whole += outer.status == 0 && inner.status == 0 && bad == 0;
  }
  figure("rounds of two runs at once", rounds);
  figure("rounds in which the second run met the first one's waiting copies", struck);
  figure("rounds in which both runs ended with status 0, every snapshot whole", whole);
  EXPECT_GT(struck, 0) << "the second run never started while the first one's copies waited";
}

// The sweep before a run's first copy into a folder, by who holds the runs'
// lock: a file named after a process id that is not in use goes when no
// other run holds it (no lock file yet, or one left by an ended run), and
// stays when another run holds it (that id may be the other run's in its
// own namespace or on its own machine) or when no lock is to be had (the top
// of the tree read-only): that run still ends with status 0.
TEST_F(sharedfolder, sweepremovesadeadrunsfilesonlywhennootherrunholdsthelock) {
  const pid_t gone = freepid();
  ASSERT_GT(gone, 0) << "no free process id found";
  const struct {
    const char* what;
    bool leftlock;    // a lock file that an ended run left is there
    bool otherholds;  // another run holds the lock, shared, through the run
    bool readonly;    // files/ is read-only to the run: no lock file can be made
    bool removed;
  } rows[] = {
      {"no lock file yet, no other run", false, false, false, true},
      {"the lock file of an ended run, no other run", true, false, false, true},
      {"another run holds the lock", true, true, false, false},
      {"the top of the tree is read-only", false, false, true, false},
  };
  const fs::path lockfile = prog / "files" / runlockname;
  int n = 0, held = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::error_code ec;
    fs::remove_all(prog / "files", ec);
    const fs::path source = make("notes/plan" + std::to_string(++n) + ".txt", row.what, 60);
    list(source.string() + "\n");
    const std::string date = utcdate();
    const fs::path folder = snap(source, date).parent_path();
    fs::create_directories(folder);
    const std::string ended = tempfilename(static_cast<uint32_t>(gone), 1);
    writefile(folder / ended, "a copy that waits for its batch");
    if (row.leftlock)
      writefile(lockfile, "");
    int fd = -1;
    if (row.otherholds) {
      fd = open(lockfile.c_str(), O_RDWR | O_CLOEXEC);
      struct flock fl = {};
      fl.l_type = F_RDLCK;
      fl.l_whence = SEEK_SET;
      ASSERT_GE(fd, 0);
      ASSERT_EQ(fcntl(fd, setlockcommand, &fl), 0) << strerror(errno);
      ++held;
    }
    runoptions o;
    if (row.readonly) {
      // The run's own folders, but files/ closed to new names. Root would
      // write there all the same: the run is the unprivileged user.
      giveaway();
      o.asuser = true;
      ASSERT_EQ(chmod((prog / "files").c_str(), 0555), 0);
    }
    const result r = run(o);
    if (fd >= 0)
      close(fd);
    chmod((prog / "files").c_str(), 0700);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readfile(snap(source, r.date)), row.what);
    EXPECT_EQ(fs::exists(folder / ended), !row.removed) << ended;
    EXPECT_EQ(fs::exists(lockfile), !row.readonly) << "the runs' lock file";
  }
  EXPECT_GT(held, 0) << "no row had another run hold the lock";
}

}  // namespace
