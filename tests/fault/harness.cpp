/*
 * Turns a fault described as a hook into environment variables for one run, and reads back the log
 * that run leaves. A test usually traces a run first, picks an event's seq from the result, then
 * passes failingat's hook through withhook to strike at that event in a second run. The log is the
 * only link between the two sides, so each run needs a path of its own. A log that can't be opened
 * reads as one without events.
 */
#include "tests/fault/harness.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace fault {

hook failingat(const fs::path& log, long seq, int err) {
  hook h;
  h.log = log.string();
  h.at = seq;
  h.when = "instead";
  h.what = "fail";
  h.err = err;
  return h;
}

runoptions withhook(const hook& h, runoptions o) {
  // The hook comes before the sanitizer runtime in the list of libraries,
  // which the runtime would otherwise refuse.
  const char* asan = getenv("ASAN_OPTIONS");
  // Options already in the test's environment stay in front: a=1 becomes
  // a=1:verify_asan_link_order=0.
  o.env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? asan + std::string(":") : "") +
                  "verify_asan_link_order=0");
  o.env.push_back(std::string("LD_PRELOAD=") + FAULT_HOOK);
  // From here on, a field left at its default adds no variable.
  if (!h.log.empty())
    o.env.push_back("KFH_LOG=" + h.log);
  if (h.at > 0)
    o.env.push_back("KFH_AT=" + std::to_string(h.at));
  if (!h.when.empty())
    o.env.push_back("KFH_WHEN=" + h.when);
  if (!h.what.empty())
    o.env.push_back("KFH_DO=" + h.what);
  if (h.err)
    o.env.push_back("KFH_ERRNO=" + std::to_string(h.err));
  if (!h.path.empty())
    o.env.push_back("KFH_PATH=" + h.path);
  if (!h.from.empty())
    o.env.push_back("KFH_FROM=" + h.from);
  // Zero is a value to pass on here, so -1 stands for unset; clock works the same way.
  if (h.killbytes >= 0)
    o.env.push_back("KFH_KILLBYTES=" + std::to_string(h.killbytes));
  if (h.notmpfile)
    o.env.push_back("KFS_NOTMPFILE=1");
  if (h.nocopyrange)
    o.env.push_back("KFS_NOCOPYRANGE=1");
  if (h.persist)
    o.env.push_back("KFH_PERSIST=1");
  if (h.streams)
    o.env.push_back("KFH_STREAMS=1");
  if (h.streambuf > 0)
    o.env.push_back("KFH_STREAMBUF=" + std::to_string(h.streambuf));
  if (h.clock >= 0)
    o.env.push_back("KFH_CLOCK=" + std::to_string(h.clock));
  if (h.clockat > 0)
    o.env.push_back("KFH_CLOCKAT=" + std::to_string(h.clockat));
  return o;
}

std::vector<event> readlog(const fs::path& log) {
  std::vector<event> events;
  std::ifstream in(log, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // An entry line belongs to the event read just before it; one that comes before any event is
    // dropped.
    if (line.rfind("entry ", 0) == 0) {
      if (!events.empty())
        events.back().entry = line.substr(6);
      continue;
    }
    if (line.rfind("action ", 0) == 0)
      continue;
    event e;
    size_t a = line.find(' ');
    // Only the first two spaces split the line, so "12 rename /a /b" gives seq 12, call rename and
    // arg "/a /b". A line with fewer than two is skipped.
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

int failedcalls(const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  std::string line;
  int n = 0;
  while (std::getline(in, line))
    n += line == "action fail";
  return n;
}

std::vector<long long> clockreadings(const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  std::string line;
  std::vector<long long> readings;
  const std::string tag = "action clock ";
  while (std::getline(in, line)) {
    if (line.rfind(tag, 0) == 0)
      readings.push_back(std::stoll(line.substr(tag.size())));
  }
  return readings;
}

std::vector<event> tracedprogramdir::trace(hook h) {
  // The serial number keeps a second trace in the same test from sharing the first one's log.
  h.log = (base / "scratch" / ("trace-" + std::to_string(++serial_) + ".log")).string();
  // With at zero, withhook sends no KFH_AT.
  h.at = 0;
  result r = run(withhook(h));
  EXPECT_TRUE(r.status == 0 || r.status == 2)
      << "a plain run under the hook ended with status " << r.status << ", signal " << r.signal
      << ": " << r.err;
  return readlog(h.log);
}

void rewrittenpair::SetUp() {
  tracedprogramdir::SetUp();
  x = src / "c" / "x.txt";
  y = src / "d" / "y.txt";
  fs::create_directories(x.parent_path());
  fs::create_directories(y.parent_path());
  list(x.string() + "\n" + y.string() + "\n");
  writefile(x, "old x");
  setage(x, 90);
  writefile(y, "old y");
  setage(y, 90);
  result r = run();
  // On failure this leaves SetUp with date empty and the sources still old.
  ASSERT_EQ(r.status, 0) << r.err;
  date = r.date;
  savetree("earlier");
  writefile(x, "new x, longer than the old");
  setage(x, 30);
  writefile(y, "new y");
  setage(y, 30);
}

}  // namespace fault
