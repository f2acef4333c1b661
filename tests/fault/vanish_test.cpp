// A listed file that vanishes, or is replaced by something else, after the
// search has found it and before (or while) it is copied. At every such
// moment the run goes on with the rest, never hangs, leaves no temporary
// file, and its snapshot is either a whole copy of what it copied or absent,
// in which case the exit status is 2. A FIFO or a device put in its place is
// never opened for reading (opening one can block or make the device act):
// an inotify watch on it sees no open.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "platform/posix/flavour.h"
#include "tests/fault/harness.h"

namespace fault {
namespace {

enum class outcome { original, replacement, absent2, absent0 };

struct replacement {
  const char* name;
  // Makes the replacement at p; empty for a file that just vanishes.
  std::function<void(programdir&, const fs::path& p)> make;
  std::vector<outcome> allowed;
  outcome mustsee;       // one moment at least ends so: the window was hit
  bool watched = false;  // no open of what p names may be seen
  // What mustsee is for a plain path, whose age the run tells from the
  // status its search read, when that differs: no moment falls between the
  // search and the age test there.
  std::optional<outcome> mustseekept = std::nullopt;
};

void note(const std::string& text) {
  printf("[   NOTE   ] %s\n", text.c_str());
  fflush(stdout);
}

class vanish : public tracedprogramdir {};

TEST_F(vanish, betweensearchandcopy) {
  const fs::path t = src / "v" / "t.txt";
  const fs::path u = src / "after" / "u.txt";
  const fs::path repl = base / "scratch" / "replacement";
  const std::string original = "t, as it was when the search found it";

  // Whether the watch can tell: a FIFO's open for reading is reported and
  // an O_PATH open of it is not.
  bool watching = true;
  {
    const fs::path probe = base / "scratch" / "probe";
    ASSERT_EQ(mkfifo(probe.c_str(), 0644), 0);
    openwatch w;
    ASSERT_TRUE(w.watch(probe)) << strerror(errno);
    const int ref = open(probe.c_str(), O_PATH | O_CLOEXEC);
    ASSERT_GE(ref, 0);
    close(ref);
    const int pathopens = w.opens();
    const int in = open(probe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(in, 0);
    close(in);
    ASSERT_GE(w.opens(), 1) << "inotify does not report the open of a FIFO";
    if (pathopens != 0) {
      note("this kernel reports O_PATH opens to inotify: the FIFO and device are not watched");
      watching = false;
    }
    fs::remove(probe);
  }
  // A device of our own (1,3, what /dev/null is), so that its opens can be
  // watched without counting those of the rest of the system.
  fs::path device = base / "scratch" / "null";
  bool devicewatched = watching;
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    note(std::string("no device of our own (") + strerror(errno) +
         "): the link goes to /dev/zero and its opens are not watched");
    device = "/dev/zero";
    devicewatched = false;
  }

  // On Linux the source is held (O_PATH) from its one lookup on, so a file
  // swapped in after it is never taken for it. The portable opener looks
  // the name up twice, stat then open: a file swapped in between is opened
  // and turned down, unread, and that snapshot fails (status 2).
#ifdef KESTROW_LINUX
  const std::vector<outcome> newer = {outcome::original, outcome::replacement};
  const std::vector<outcome> older = {outcome::original, outcome::replacement, outcome::absent0};
#else
  const std::vector<outcome> newer = {outcome::original, outcome::replacement, outcome::absent2};
  const std::vector<outcome> older = {outcome::original, outcome::replacement, outcome::absent0,
                                      outcome::absent2};
#endif
  const replacement kinds[] = {
      {"vanishes", nullptr, {outcome::original, outcome::absent2}, outcome::absent2},
      {"replaced by a newer file",
       [](programdir&, const fs::path& p) {
         writefile(p, "the replacement");
         setage(p, 10);
       },
       newer, outcome::replacement},
      {"replaced by a file too old to copy",
       [](programdir&, const fs::path& p) {
         writefile(p, "the replacement");
         setage(p, 3 * 86400);
       },
       older, outcome::absent0, false,
       // Recent by the search's status, the old file put in its place is
       // copied whole, as what stood there at the copy's open.
       outcome::replacement},
      {"replaced by a folder",
       [](programdir&, const fs::path& p) { fs::create_directory(p); },
       {outcome::original, outcome::absent2},
       outcome::absent2},
      {"replaced by a FIFO",
       [](programdir&, const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
       {outcome::original, outcome::absent2},
       outcome::absent2,
       watching},
      {"replaced by a link to a device",
       [device](programdir&, const fs::path& p) { fs::create_symlink(device, p); },
       {outcome::original, outcome::absent2},
       outcome::absent2,
       devicewatched},
  };
  const struct {
    const char* name;
    std::string line;
    bool statuskept;  // the age test takes the status the search read
  } lines[] = {
      {"plain path", t.string(), true},
      {"pattern", (src / "v" / "*.txt").string(), false},
  };

  int tried = 0, watchedruns = 0, swappedin = 0;
  for (const auto& l : lines) {
    list(l.line + "\n" + u.string() + "\n");
    auto reset = [&]() {
      std::error_code ec;
      fs::remove_all(prog / "files", ec);
      fs::remove_all(repl, ec);
      fs::remove_all(t, ec);
      make("v/t.txt", original, 30);
      make("after/u.txt", "u", 30);
    };
    reset();
    std::vector<event> events = trace();
    // The search finds the file at the first stat of the path, or when
    // readdir returns its entry.
    size_t found = events.size();
    for (size_t i = 0; i < events.size() && found == events.size(); ++i) {
      if (((events[i].call == "stat" || events[i].call == "fstatat") &&
           events[i].arg == t.string()) ||
          (events[i].call == "readdir" && events[i].entry == t.string()))
        found = i;
    }
    ASSERT_LT(found, events.size()) << l.name << ": the trace shows no search finding the file";
    // The moments: right after the search, then before each later call on
    // the file, and after the last.
    std::vector<std::pair<long, std::string>> moments = {{events[found].seq, "after"}};
    long last = events[found].seq;
    for (size_t i = found + 1; i < events.size(); ++i) {
      if (events[i].arg.find(t.string()) == std::string::npos)
        continue;
      moments.emplace_back(events[i].seq, "before");
      last = events[i].seq;
    }
    moments.emplace_back(last, "after");
    ASSERT_GE(moments.size(), 4u) << l.name;

    for (const replacement& k : kinds) {
      std::set<outcome> seen;
      for (const auto& [seq, when] : moments) {
        const std::string what =
            std::string(l.name) + ", " + k.name + " " + when + " call " + std::to_string(seq);
        reset();
        if (k.make)
          k.make(*this, repl);
        openwatch w;
        if (k.watched) {
          ASSERT_TRUE(w.watch(repl)) << what << ": " << strerror(errno);
        }
        hook h;
        h.at = seq;
        h.when = when;
        h.what = k.make ? "swap" : "unlink";
        h.path = t.string();
        h.from = k.make ? repl.string() : "";
        runoptions o = withhook(h);
        o.timeout = 20;
        result r = run(o);
        ++tried;
        if (k.watched) {
          ++watchedruns;
#ifdef KESTROW_LINUX
          EXPECT_EQ(w.opens(), 0) << what << ": what stood in the file's place was opened";
#else
          // Opened at most once, without blocking, and then turned down.
          EXPECT_LE(w.opens(), 1) << what << ": what stood in the file's place was opened again";
#endif
        }
        EXPECT_EQ(r.signal, 0) << what;
        EXPECT_EQ(r.out + r.err, "") << what;
        EXPECT_EQ(readfile(snap(u, r.date)), "u") << what << ": the run did not go on";
        const fs::path s = snap(t, r.date);
        std::error_code ec;
        outcome got;
        if (!fs::exists(s, ec))
          got = r.status == 2 ? outcome::absent2 : outcome::absent0;
        else if (readfile(s) == original)
          got = outcome::original;
        else if (readfile(s) == "the replacement")
          got = outcome::replacement;
        else {
          ADD_FAILURE() << what << ": the snapshot holds neither whole: " << readfile(s);
          continue;
        }
        EXPECT_NE(std::find(k.allowed.begin(), k.allowed.end(), got), k.allowed.end())
            << what << ": outcome " << static_cast<int>(got) << ", status " << r.status;
        if (got == outcome::original || got == outcome::replacement) {
          EXPECT_EQ(r.status, 0) << what;
          EXPECT_EQ(snapshotfiles(), expected({t, u}, r.date)) << what;
        } else {
          EXPECT_EQ(snapshotfiles(), expected({u}, r.date)) << what;
        }
        seen.insert(got);
        // The replacement stood in the file's place when the run took it up.
        if (k.watched && got == outcome::absent2)
          ++swappedin;
      }
      const outcome must = l.statuskept && k.mustseekept ? *k.mustseekept : k.mustsee;
      EXPECT_TRUE(seen.count(must))
          << l.name << ", " << k.name << ": no moment fell between the search and the copy";
    }
  }
  figure("vanish and replace moments tried", tried);
  figure("runs that watched a FIFO or device for opens", watchedruns);
  figure("of them, runs that met it in the file's place", swappedin);
  if (watching) {
    EXPECT_GT(swappedin, 0) << "no watched FIFO or device stood in the file's place";
  }
}

}  // namespace
}  // namespace fault
