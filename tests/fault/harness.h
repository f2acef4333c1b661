// What the fault tests share: a fresh program folder with the built
// executable in it, source files with last-write times relative to now, runs
// of the executable with the fault set up around it, and a look at the
// snapshot tree afterwards.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/testfiles.h"

namespace fault {

namespace fs = std::filesystem;

using ::readfile;
using ::setage;
using ::writefile;
std::string utcdate();
// Monotonic seconds, for deadlines.
double now();

// Prints a figure of the run ("[  FIGURE  ] suite.test | name: value") and
// records it as a property in the test's XML report.
void figure(const std::string& name, long long value);

// The uid and gid that runs meant to be unprivileged use when the tests run
// as root (nobody on Debian).
constexpr uid_t unprivileged = 65534;

// One event of the fault hook's log (see faulthook.cpp).
struct event {
  long seq = 0;
  std::string call;
  std::string arg;    // the path, or two paths separated by a space
  std::string entry;  // for readdir: the path of the entry it returned
};

// What the run of the executable is to meet. The hook fields take effect
// only with hook set.
struct runoptions {
  std::vector<std::string> env;  // extra NAME=value pairs
  bool asuser = false;           // drop to the unprivileged user when root
  long nofile = -1;              // RLIMIT_NOFILE for the run
  int timeout = 60;              // seconds before SIGALRM ends a hung run
  int nice = 0;                  // added to the run's nice value

  bool hook = false;
  std::string hooklog;  // where the hook logs its events
  long at = 0;          // KFH_AT
  std::string when;     // KFH_WHEN
  std::string what;     // KFH_DO
  int err = 0;          // KFH_ERRNO
  std::string path;     // KFH_PATH
  std::string from;     // KFH_FROM
  long long killbytes = -1;
  bool notmpfile = false;
  bool nocopyrange = false;

  // Called in the test process while the run goes on, with its pid; it may
  // kill it. The run has ended (and been reaped) once run() returns.
  std::function<void(pid_t)> during;
  // Program and arguments that the executable is started under (valgrind).
  std::vector<std::string> wrapper;
};

struct result {
  int status = -1;  // exit status, or -1 when it did not exit
  int signal = 0;   // the signal that ended it, if one did
  std::string out, err;
  std::string date;  // the UTC date when it ended
};

// The test fixture: a temporary folder holding prog/ (the program folder
// with kestrow and files.txt) and src/ (the files that are listed).
class programdir : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void list(const std::string& bytes);
  // A source file under src/ with the given content and age in seconds.
  fs::path make(const std::string& rel, const std::string& content, double age = 60);
  // The snapshot path of an absolute source path on the given date.
  fs::path snap(const fs::path& source, const std::string& date) const;
  // Every file under files/ (folders left out), relative to it; hidden and
  // temporary names included.
  std::set<std::string> snapshotfiles() const;
  // The same, as names relative to files/ for the given sources.
  std::set<std::string> expected(const std::vector<fs::path>& sources,
                                 const std::string& date) const;
  // Every path under root outside files/, with its size and content digest:
  // what a run must leave alone.
  std::map<std::string, std::string> outside() const;

  result run(const runoptions& o = runoptions());
  // The events of a run with the hook logging and doing nothing else.
  std::vector<event> trace(runoptions o = runoptions());

  // Keeps a copy of the snapshot tree as it is, and puts such a copy back in
  // its place: a quicker way than a run to the state before a fault.
  void savetree(const std::string& name);
  void restoretree(const std::string& name);

  // Mounts a tmpfs with the given options on dir (made if missing), to be
  // unmounted after the test. Empty on success, else why it could not.
  std::string mounttmpfs(const fs::path& dir, const std::string& options);
  // Bytes and inodes in use on the file system that holds dir.
  long long usedbytes(const fs::path& dir) const;
  long long usedinodes(const fs::path& dir) const;

  // Gives the whole temporary tree to the unprivileged user.
  void giveaway();
  bool root() const;

  fs::path base, prog, exe, src;

 private:
  int serial_ = 0;
  std::vector<fs::path> mounts_;
};

std::vector<event> readlog(const fs::path& log);

// Content of a given size that differs from any other seed's at every block.
std::string pattern(size_t size, unsigned seed);

}  // namespace fault
