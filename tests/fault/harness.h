// What the fault tests add to the program folder of tests/support/programdir.h: the
// fault hook (faulthook.cpp) preloaded into a run and set through its
// environment, the reader of its log, and the figures the tests report.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/programdir.h"

namespace fault {

// One event of the hook's log.
struct event {
  long seq = 0;
  std::string call;
  std::string arg;    // the path, or two paths separated by a space
  std::string entry;  // for readdir: the path of the entry it returned
};

// What the hook is to do in one run; see faulthook.cpp for each setting.
struct hook {
  std::string log;   // KFH_LOG: where it logs its events
  long at = 0;       // KFH_AT
  std::string when;  // KFH_WHEN
  std::string what;  // KFH_DO
  int err = 0;       // KFH_ERRNO
  std::string path;  // KFH_PATH
  std::string from;  // KFH_FROM
  long long killbytes = -1;
  bool notmpfile = false;    // KFS_NOTMPFILE (tests/support/interpose.h)
  bool nocopyrange = false;  // KFS_NOCOPYRANGE
  bool persist = false;      // KFH_PERSIST: a failure lasts for the rest of the run
  bool streams = false;      // KFH_STREAMS: the list's reads are events
  long streambuf = 0;        // KFH_STREAMBUF
  long long clock = -1;      // KFH_CLOCK: the clock stands at this time (seconds since 1970)
  long clockat = 0;          // KFH_CLOCKAT: and passes it at this event
};

// The hook set to make the call of event seq fail with err instead of
// making it, logging to log.
hook failingat(const fs::path& log, long seq, int err);

// The options o with the hook preloaded into the run and set as h says.
runoptions withhook(const hook& h, runoptions o = runoptions());

std::vector<event> readlog(const fs::path& log);
// How many calls the hook made fail in the run that wrote the log.
int failedcalls(const fs::path& log);
// The times the run read from the clock under KFH_CLOCK, in order.
std::vector<long long> clockreadings(const fs::path& log);

// A program folder whose runs can be traced through the hook.
class tracedprogramdir : public programdir {
 protected:
  // The events of a run under the hook with h's conditions, logging and
  // doing nothing else.
  std::vector<event> trace(hook h = hook());

 private:
  int serial_ = 0;
};

// A program folder whose list names two files, x (c/x.txt) and y
// (d/y.txt), each with a snapshot of the day of an earlier version ("old
// x", "old y"; the tree saved as "earlier"), and each rewritten since ("new
// x, longer than the old", "new y") and recent.
class rewrittenpair : public tracedprogramdir {
 protected:
  void SetUp() override;

  fs::path x, y;
  std::string date;  // the day of the earlier snapshots
};

}  // namespace fault
