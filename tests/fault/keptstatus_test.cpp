// A plain path line costs one stat: the age test takes the status that the
// search read. What that status cannot do is make the run copy what it must
// not: whatever is put in the file's place after the search is met by the
// copy's own open, which takes regular files alone, and a file that is old by
// the status the search read is passed over however it changes after it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "tests/fault/harness.h"

namespace fault {
namespace {

class keptstatus : public tracedprogramdir {
 protected:
  // The calls that read a status by name, as the hook logs them.
  static bool isstat(const event& e) {
    return e.call == "stat" || e.call == "lstat" || e.call == "fstatat";
  }

  // The seq of the search's stat of p in the trace, or -1; *stats counts
  // every stat of p in it.
  static long searchstat(const std::vector<event>& events, const fs::path& p, int* stats) {
    long found = -1;
    *stats = 0;
    for (const event& e : events) {
      if (!isstat(e) || e.arg != p.string())
        continue;
      if (found < 0)
        found = e.seq;
      ++*stats;
    }
    return found;
  }
};

// A file that is old when the search stats it is replaced by a recent one
// right after:
// the run's answer is the one the search's status gives, and nothing of the
// file is copied; the line after it still is.
TEST_F(keptstatus, oldbythesearchisnotcopied) {
  const fs::path t = src / "old" / "t.txt";
  const fs::path u = src / "after" / "u.txt";
  const fs::path repl = base / "scratch" / "recent";
  list(t.string() + "\n" + u.string() + "\n");
  auto reset = [&]() {
    std::error_code ec;
    fs::remove_all(prog / "files", ec);
    make("old/t.txt", "t, three days old", 3 * 86400);
    make("after/u.txt", "u", 30);
  };
  reset();
  const std::vector<event> events = trace();
  int stats = 0;
  const long found = searchstat(events, t, &stats);
  ASSERT_GE(found, 0) << "the trace shows no stat of the listed path";
  EXPECT_EQ(stats, 1) << "a plain path of an old file is to cost one stat";

  // Replaced by a recent file right after the search: by the search's
  // status the line names an old file.
  reset();
  writefile(repl, "recent, put in place after the search");
  setage(repl, 10);
  hook h;
  h.at = found;
  h.when = "after";
  h.what = "swap";
  h.path = t.string();
  h.from = repl.string();
  result r = run(withhook(h));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.signal, 0);
  // The swap struck: what the run left at the path is the recent file.
  int changed = readfile(t) == "recent, put in place after the search" ? 1 : 0;
  EXPECT_EQ(snapshotfiles(), expected({u}, r.date))
      << "a file that was old when the search found it was copied";
  figure("old files replaced by recent ones right after their search", changed);
  EXPECT_EQ(changed, 1) << "the swap after the search did not strike";
}

// A recent file is replaced right after its search found it by what must
// never be copied: the search's status says "a recent regular file", and the
// copy's open refuses what stands there now. No snapshot, status 2, a FIFO
// never opened, and the run goes on.
TEST_F(keptstatus, replacedafterthesearchisrefused) {
  const fs::path t = src / "v" / "t.txt";
  const fs::path u = src / "after" / "u.txt";
  const fs::path repl = base / "scratch" / "replacement";
  list(t.string() + "\n" + u.string() + "\n");
  auto reset = [&]() {
    std::error_code ec;
    fs::remove_all(prog / "files", ec);
    fs::remove_all(repl, ec);
    fs::remove_all(t, ec);
    make("v/t.txt", "t, recent", 30);
    make("after/u.txt", "u", 30);
  };
  reset();
  const std::vector<event> events = trace();
  int stats = 0;
  const long found = searchstat(events, t, &stats);
  ASSERT_GE(found, 0) << "the trace shows no stat of the listed path";

  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool watch;
  } kinds[] = {
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, false},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, true},
      {"a link to a FIFO",
       [this](const fs::path& p) {
         const fs::path fifo = base / "scratch" / "fifo";
         std::error_code ec;
         fs::remove(fifo, ec);
         ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
         fs::create_symlink(fifo, p);
       },
       true},
  };
  int refused = 0, watched = 0;
  for (const auto& k : kinds) {
    reset();
    k.make(repl);
    openwatch w;
    if (k.watch) {
      ASSERT_TRUE(w.watch(repl)) << k.name << ": " << strerror(errno);
    }
    hook h;
    h.at = found;
    h.when = "after";
    h.what = "swap";
    h.path = t.string();
    h.from = repl.string();
    runoptions o = withhook(h);
    o.timeout = 20;
    result r = run(o);
    EXPECT_EQ(r.signal, 0) << k.name << ": the run hung or crashed";
    EXPECT_EQ(r.status, 2) << k.name << " in the file's place was not refused";
    EXPECT_EQ(snapshotfiles(), expected({u}, r.date)) << k.name;
    // What the run met in the file's place was the replacement.
    struct stat st;
    ASSERT_EQ(stat(t.c_str(), &st), 0) << k.name;
    const bool inplace = !S_ISREG(st.st_mode);
    EXPECT_TRUE(inplace) << k.name << ": the swap did not strike";
    if (k.watch) {
      ++watched;
      EXPECT_EQ(w.opens(), 0) << k.name << ": the FIFO in the file's place was opened";
    }
    refused += inplace && r.status == 2 && snapshotfiles() == expected({u}, r.date);
  }
  figure("replacements after the search refused", refused);
  figure("of them, FIFOs watched for opens", watched);
  EXPECT_EQ(refused, 3);
}

}  // namespace
}  // namespace fault
