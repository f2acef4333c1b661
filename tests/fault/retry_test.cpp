// A copy that fails is tried once more, after the snapshot's folders are
// made, only when one of those folders was missing: that is the one failure
// that making them mends. Any other failure (a full disk, an I/O error, a
// refused temporary file) would only come again, and a second try would
// write a full disk twice: the copy is tried once, no folder is made, the
// earlier snapshot stays as it was and the status is 2.
//
// The hook counts the tries: each one opens the source, and making the
// folders is a mkdir for each of them. The failure lasts for the rest of the
// run, as a full disk does, so a second try could not hide it.
#include <cerrno>
#include <cstring>

#include "platform/posix/flavour.h"
#include "tests/fault/harness.h"

namespace fault {
namespace {

struct retrycase {
  const char* name;
  bool folders;      // the snapshot's folders exist (an earlier snapshot is there)
  bool notmpfile;    // the file system has no unnamed temporary files
  bool nocopyrange;  // the data goes through read and write
  const char* call;  // the call on the snapshot's side that fails; none: nothing fails
  int err;
  int tries;  // how often the source is to be opened for the copy
};

// The call that moves the data: the portable POSIX code has no in-kernel
// copy, and reads and writes.
#ifdef KESTROW_LINUX
constexpr const char* datacall = "copy_file_range";
#else
constexpr const char* datacall = "write";
#endif

const retrycase cases[] = {
    {"no space for the data", true, false, false, datacall, ENOSPC, 1},
    {"an I/O error in the data", true, false, false, datacall, EIO, 1},
    {"no space for the data, read and write", true, false, true, "write", ENOSPC, 1},
    // On a file system without unnamed files: the named one is refused.
    // (An unnamed one refused is no failure: a named one takes its place.)
    {"the named temporary file refused", true, true, false, "open", EACCES, 1},
    // The folders are missing: the first try fails for it, the folders are
    // made, and the second try is the last, whatever it meets.
    {"the folders missing", false, false, false, nullptr, 0, 2},
    {"the folders missing, then no space for the data", false, false, false, datacall, ENOSPC, 2},
};

class retry : public tracedprogramdir {
 protected:
  void SetUp() override {
    tracedprogramdir::SetUp();
    x = src / "r" / "x.txt";
    y = src / "s" / "y.txt";
    fs::create_directories(x.parent_path());
    fs::create_directories(y.parent_path());
    list(x.string() + "\n" + y.string() + "\n");
    for (const fs::path& p : {x, y}) {
      writefile(p, "old " + p.filename().string());
      setage(p, 90);
    }
    result r = run();
    ASSERT_EQ(r.status, 0) << r.err;
    savetree("earlier");
    for (const fs::path& p : {x, y}) {
      writefile(p, "new " + p.filename().string());
      setage(p, 30);
    }
  }

  // The snapshot tree before the run: the earlier snapshots, or none at all.
  void prepare(bool folders) {
    if (folders) {
      restoretree("earlier");
    } else {
      std::error_code ec;
      fs::remove_all(prog / "files", ec);
    }
  }

  // How often the events open the source p (each try of its copy opens it
  // the same number of times), and how many folders they make.
  static int opensof(const std::vector<event>& events, const fs::path& p) {
    int n = 0;
    for (const event& e : events)
      n += e.call == "open" && e.arg == p.string();
    return n;
  }
  static int mkdirs(const std::vector<event>& events) {
    int n = 0;
    for (const event& e : events)
      n += e.call == "mkdir";
    return n;
  }

  // Whether a call's path (or one of its two) lies in x's snapshot folder or
  // is that folder: by its full path, or relative to the program folder, as
  // the run names it.
  bool insnapshotfolder(const std::string& arg) const {
    const std::string folder =
        snap(x, "D").parent_path().lexically_relative(prog).string();  // files/...
    for (size_t at = arg.find(folder); at != std::string::npos; at = arg.find(folder, at + 1)) {
      const size_t end = at + folder.size();
      if (end == arg.size() || arg[end] == '/' || arg[end] == ' ')
        return true;
    }
    return false;
  }

  fs::path x, y;
};

TEST_F(retry, onlyafteramissingfolder) {
  // The opens of one try, from a run that tries once and fails nothing.
  prepare(true);
  const std::vector<event> once = trace();
  const int pertry = opensof(once, x);
  ASSERT_GT(pertry, 0) << "the trace shows no open of " << x;
  ASSERT_EQ(mkdirs(once), 0) << "a folder was made though all of them were there";

  int injected = 0, triedonce = 0, triedtwice = 0;
  for (const retrycase& c : cases) {
    SCOPED_TRACE(c.name);
    hook plain;
    plain.notmpfile = c.notmpfile;
    plain.nocopyrange = c.nocopyrange;
    prepare(c.folders);
    const std::vector<event> events = trace(plain);
    // The first call of the failing kind on the snapshot's side of x's copy.
    long at = 0;
    for (const event& e : events) {
      if (c.call && !at && e.call == c.call && insnapshotfolder(e.arg))
        at = e.seq;
    }
    ASSERT_TRUE(!c.call || at > 0)
        << "the trace shows no " << c.call << " into " << snap(x, "D").parent_path();

    prepare(c.folders);
    hook h = plain;
    h.log =
        (base / "scratch" / (std::string("retry-") + std::to_string(&c - cases) + ".log")).string();
    if (c.call) {
      h.at = at;
      h.when = "instead";
      h.what = "fail";
      h.err = c.err;
      h.persist = true;
    }
    result r = run(withhook(h));
    const std::vector<event> got = readlog(h.log);
    const int failed = failedcalls(h.log);
    EXPECT_EQ(failed > 0, c.call != nullptr) << failed << " calls failed";
    injected += failed > 0;

    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(opensof(got, x), c.tries * pertry)
        << "the copy was tried " << opensof(got, x) << " / " << pertry << " times";
    if (c.folders) {
      EXPECT_EQ(mkdirs(got), 0) << "folders were made for a copy that did not miss one";
    } else {
      EXPECT_GT(mkdirs(got), 0) << "the missing folders were not made";
    }
    // Nothing but the snapshots is left: no temporary file.
    std::vector<fs::path> have = {y};
    const bool whole = c.call == nullptr;
    if (whole || c.folders)
      have.push_back(x);
    EXPECT_EQ(snapshotfiles(), expected(have, r.date));
    EXPECT_EQ(readfile(snap(y, r.date)), "new y.txt") << "the run did not go on";
    if (whole) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(readfile(snap(x, r.date)), "new x.txt");
    } else {
      EXPECT_EQ(r.status, 2) << "a snapshot that was due was not written";
      if (c.folders) {
        EXPECT_EQ(readfile(snap(x, r.date)), "old x.txt") << "the earlier snapshot changed";
      }
    }
    if (failed > 0 && r.status == 2 && opensof(got, x) == c.tries * pertry)
      (c.tries == 1 ? triedonce : triedtwice)++;
  }
  figure("failed copies, each tried once or, after a missing folder, twice",
         triedonce + triedtwice);
  EXPECT_GT(injected, 0) << "no failure was injected";
  EXPECT_GT(triedonce, 0) << "no failed copy was seen to be tried just once";
  EXPECT_GT(triedtwice, 0) << "no failed copy was seen to be tried again after a missing folder";
}

}  // namespace
}  // namespace fault
