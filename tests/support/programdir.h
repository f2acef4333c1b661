// The fixture of the tests that run the built kestrow the way a scheduler
// starts it: a fresh temporary folder that holds prog/ (the program folder,
// with the executable copied in and files.txt beside it), src/ (the listed
// files, with last-write times relative to now) and scratch/ (the tests' own
// things, which no comparison looks at); runs of the executable with pipes
// for its output; and looks at the snapshot tree and the rest of the folder
// afterwards. POSIX only: the Windows tests start kestrow.exe on their own.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/testfiles.h"

namespace fs = std::filesystem;

// Today's UTC date as YYYYMMDD, the date in a snapshot's name.
std::string utcdate();
// Monotonic seconds, for deadlines.
double now();

// The uid and gid that runs meant to be unprivileged use when the tests run
// as root (nobody on Debian).
constexpr uid_t unprivileged = 65534;

// Prints a figure of the run ("[  FIGURE  ] suite.test | name: value") and
// records it as a property in the test's XML report.
void figure(const std::string& name, long long value);

// How the executable is started and what it meets.
struct runoptions {
  fs::path program;               // what is started; the installed kestrow by default
  std::vector<std::string> args;  // its arguments after argv[0]
  fs::path cwd;                   // where it is started; the temporary folder by default
  std::string argv0;              // its argv[0]; the executable's path by default
  bool bypath = false;            // by bare name, found through a PATH of prog/ alone
  std::vector<std::string> env;   // NAME=value pairs, in place of the inherited ones
  // RLIMIT_FSIZE: the largest file it may write, in bytes. SIGXFSZ is at its
  // default action in every run, as a scheduler starts it: a run that did not
  // deal with the signal itself would die of it.
  long fsizelimit = -1;
  long nofile = -1;      // RLIMIT_NOFILE
  long nofilesoft = -1;  // RLIMIT_NOFILE's soft limit alone, the hard one kept
  bool asuser = false;   // drop to the unprivileged user when root
  int nice = 0;          // added to the run's nice value
  int umask = -1;        // the run's umask; the test process's when negative
  int timeout = 60;      // seconds before SIGALRM ends a hung run
  // Program and arguments that the executable is started under (valgrind).
  std::vector<std::string> wrapper;
  // Called in the test process while the run goes on, with its pid; it may
  // kill it. The run has ended (and been reaped) once run() returns.
  std::function<void(pid_t)> during;
};

struct result {
  int status = -1;  // exit status, or -1 when it did not exit
  int signal = 0;   // the signal that ended it, if one did
  std::string out, err;
  std::string date;  // the UTC date while it ran
};

class programdir : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Installs the executable into dir, which becomes the program folder.
  void setprogdir(const fs::path& dir);
  // Installs kestrow-versions beside kestrow, and returns its path.
  fs::path installversions();
  void list(const std::string& bytes);
  // A source file under src/ with the given content and age in seconds.
  fs::path make(const std::string& rel, const std::string& content, double age = 60);
  // The snapshot path of a source path on the given date.
  fs::path snap(const fs::path& source, const std::string& date) const;

  // Every entry under files/, relative to it, but the runs' lock file
  // (runlock.h); folders end in "/".
  std::set<std::string> tree() const;
  // The same without the folders: snapshots, and anything else left there.
  std::set<std::string> snapshotfiles() const;
  // The temporary files of copies among them.
  std::set<std::string> temporaryfiles() const;
  // What snapshotfiles() is to hold when just these sources have snapshots.
  std::set<std::string> expected(const std::vector<fs::path>& sources,
                                 const std::string& date) const;
  // Every path under the temporary folder outside files/ and scratch/, with
  // its type, owner, size, time and content digest: what a run must leave
  // alone.
  std::map<std::string, std::string> outside() const;

  result run(const runoptions& o = runoptions());

  // Keeps a copy of the snapshot tree as it is, and puts such a copy back in
  // its place: a quicker way than a run to the state before a fault.
  void savetree(const std::string& name);
  void restoretree(const std::string& name);

  // Mounts a tmpfs with the given options on dir (made if missing), to be
  // unmounted after the test. Empty on success, else why it could not.
  std::string mounttmpfs(const fs::path& dir, const std::string& options);
  // When root, the program folder and src moved onto a tmpfs of their own,
  // mounted with options, so that a test whose runs flush the file system
  // they write to (syncfs) flushes no disk that others are using. Left as
  // they are when not root or when it cannot be mounted.
  void onowntmpfs(const std::string& options);
  // Bytes and inodes in use on the file system that holds dir.
  long long usedbytes(const fs::path& dir) const;
  long long usedinodes(const fs::path& dir) const;

  // Gives the whole temporary folder to the unprivileged user.
  void giveaway();
  // Gives the whole temporary folder away (giveaway), then options for a
  // run as the unprivileged user from the folder cwd, started by a copy of
  // env that holds the capability to search any folder
  // (CAP_DAC_READ_SEARCH), which the run itself does not inherit: a run
  // started from a folder it cannot enter, say. False when file
  // capabilities cannot be set here.
  bool searchingstarter(const fs::path& cwd, runoptions* o);
  bool root() const;

  fs::path base, prog, exe, src;

 private:
  std::vector<fs::path> mounts_;
};
