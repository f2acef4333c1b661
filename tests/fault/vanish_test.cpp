// A listed file that vanishes, or is replaced by something else, after the
// search has found it and before (or while) it is copied. At every such
// moment the run goes on with the rest, never hangs, leaves no temporary
// file, and its snapshot is either a whole copy of what it copied or absent,
// in which case the exit status is 2.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "harness.h"

namespace fault {
namespace {

enum class outcome { original, replacement, absent2, absent0 };

struct replacement {
  const char* name;
  // Makes the replacement at p; empty for a file that just vanishes.
  std::function<void(programdir&, const fs::path& p)> make;
  std::vector<outcome> allowed;
  outcome mustsee;  // one moment at least ends so: the window was hit
};

class vanish : public tracedprogramdir {};

TEST_F(vanish, betweensearchandcopy) {
  const fs::path t = src / "v" / "t.txt";
  const fs::path u = src / "after" / "u.txt";
  const fs::path repl = base / "scratch" / "replacement";
  const std::string original = "t, as it was when the search found it";

  const replacement kinds[] = {
      {"vanishes", nullptr, {outcome::original, outcome::absent2}, outcome::absent2},
      {"replaced by a newer file",
       [](programdir&, const fs::path& p) {
         writefile(p, "the replacement");
         setage(p, 10);
       },
       {outcome::original, outcome::replacement},
       outcome::replacement},
      {"replaced by a file too old to copy",
       [](programdir&, const fs::path& p) {
         writefile(p, "the replacement");
         setage(p, 3 * 86400);
       },
       {outcome::original, outcome::replacement, outcome::absent0},
       outcome::absent0},
      {"replaced by a folder",
       [](programdir&, const fs::path& p) { fs::create_directory(p); },
       {outcome::original, outcome::absent2},
       outcome::absent2},
      {"replaced by a FIFO",
       [](programdir&, const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
       {outcome::original, outcome::absent2},
       outcome::absent2},
      {"replaced by a link to a device",
       [](programdir&, const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       {outcome::original, outcome::absent2},
       outcome::absent2},
  };
  const struct {
    const char* name;
    std::string line;
  } lines[] = {
      {"plain path", t.string()},
      {"pattern", (src / "v" / "*.txt").string()},
  };

  int tried = 0;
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
      if ((events[i].call == "stat" && events[i].arg == t.string()) ||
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
      }
      EXPECT_TRUE(seen.count(k.mustsee))
          << l.name << ", " << k.name << ": no moment fell between the search and the copy";
    }
  }
  figure("vanish and replace moments tried", tried);
}

}  // namespace
}  // namespace fault
