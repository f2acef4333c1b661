// Every file-system call of a run fails in turn with an error that call can
// meet (a full disk, an I/O error, a refused permission, no memory, too many
// open files), and goes on failing for the rest of the run: every later call
// of the same kind on the same path fails the same way, as a broken disk or a
// refused folder would. A single failure would hide behind any retry.
// Whatever fails, the run ends normally, prints nothing, leaves every
// snapshot whole (the earlier or the new version) and no temporary file,
// changes nothing outside files/, copies every file that the failed calls did
// not concern, and reports with status 2 every run in which a snapshot that
// was due was not written. The list's own calls: when it cannot be opened the
// status is 1 and no snapshot changes; when a read of it fails the lines read
// before are handled, the rest are not, and the status is 2. A failed flush
// leaves snapshots that may not be on stable storage, so its run says 2
// whatever the snapshot tree shows. A few calls fail harmlessly by design;
// each is listed below with why, and its failure must leave the run whole
// with status 0.
//
// The list holds, besides small files, a file of just over 1 MiB and a sparse
// one with more than 8 MiB of data and a hole at its end, so that the run
// makes every kind of call a copy can make: the search for data and holes
// and the seeks between them, the truncation that gives the copy its size,
// and the start of a large copy's write-out.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "platform/posix/flavour.h"
#include "tests/fault/harness.h"

namespace fault {
namespace {

// The errors each call is made to fail with.
const std::map<std::string, std::vector<int>> errors = {
    {"open", {EACCES, EIO}},
    {"fdopen", {ENOMEM}},
    {"open-tmpfile", {ENOSPC}},
    {"open-dir", {EACCES, EMFILE}},
    {"read", {EIO}},
    {"write", {ENOSPC, EIO}},
    {"copy_file_range", {EIO}},
    {"ioctl", {EIO}},
    {"fchmod", {EIO}},
    {"futimens", {EIO}},
    {"fstat", {EIO}},
    {"linkat", {ENOSPC}},
    {"link", {ENOSPC}},
    {"rename", {EIO}},
    {"unlink", {EIO}},
    {"close", {EIO}},
    {"mkdir", {ENOSPC}},
    {"stat", {EIO}},
    {"lstat", {EIO}},
    {"fstatat", {EIO}},
    {"faccessat", {EACCES}},
    {"access", {EACCES}},
    {"opendir", {ENOMEM}},
    {"fdopendir", {ENOMEM}},
    {"readdir", {EIO}},
    {"closedir", {EIO}},
    {"syncfs", {EIO, ENOSPC}},
    {"fsync", {EIO}},
    {"fdatasync", {EIO}},
    {"sync_file_range", {EIO}},
    // EINVAL is how a file system that cannot tell holes from data answers
    // the search for them.
    {"lseek", {EIO, EINVAL}},
    {"ftruncate", {EIO}},
    {"readlink", {ENOENT}},
    {"chdir", {EACCES}},
    {"setrlimit", {EPERM}},
};

// The calls that flush snapshots to stable storage: when one fails, the run
// cannot say that its snapshots are durable, so it says 2, even where every
// name already holds the new version.
const std::set<std::string> flushes = {"syncfs", "fsync", "fdatasync"};

// The calls whose failure the program rightly passes over, with why; each
// such failure must leave every snapshot new and the status 0.
const std::map<std::string, std::string> harmless = {
    {"sync_file_range",
     "it only starts the write-out of a large copy as it goes; the syncfs of the copy's batch "
     "makes the data durable and reports what went wrong in the writing"},
    {"closedir",
     "the folder was only read, and a failing close has released it all the same; nothing "
     "that was read is lost"},
    {"readlink",
     "without the executable's path from /proc, the program folder comes from argv[0], which "
     "a scheduler gives in full, as these runs do"},
    {"setrlimit",
     "it only raises the soft open-files limit, so that a batch can hold more copies open; "
     "refused, the batch holds as many as the limit the run has allows"},
};

// The calls that every run traced here must make, so that each is failed in
// turn and none slips past unseen: the flushes, the calls of a large or
// sparse copy, the write-out, and the way to the program folder. The other
// calls are failed all the same; these are the ones that only some runs
// make, or only once. The calls the hook can fail but a run of this build
// never makes are listed after them, with why.
#ifdef KESTROW_LINUX
const std::set<std::string> mustmeet = {"syncfs",   "sync_file_range", "lseek",   "ftruncate",
                                        "readlink", "chdir",           "closedir"};

const std::map<std::string, std::string> notmade = {
    {"fsync",
     "on Linux a batch of copies is flushed with one syncfs of their file system; an fsync of "
     "each copy is the flush of the other POSIX systems"},
    {"fdatasync",
     "the run has more snapshots than a small run, whose copies are flushed one by one "
     "(tests/fault/finallink_test.cpp fails those flushes)"},
};
#else
const std::set<std::string> mustmeet = {"fsync", "lseek", "ftruncate", "chdir", "closedir"};

const std::map<std::string, std::string> notmade = {
    {"syncfs", "the portable code flushes each copy and each folder that changed with fsync"},
    {"fdatasync", "the portable code flushes each copy with fsync"},
    {"sync_file_range", "the portable code leaves the write-out to the fsync of each copy"},
    {"readlink",
     "the portable code has no /proc: the program folder comes from argv[0], which a scheduler "
     "gives in full, as these runs do"},
    {"setrlimit",
     "the portable code names each copy once complete and holds none open, so it needs no "
     "more descriptors than it has"},
};
#endif

struct condition {
  const char* name;
  bool notmpfile, nocopyrange;
};

void PrintTo(const condition& v, std::ostream* os) {
  *os << v.name;
}

class syscallfault : public tracedprogramdir, public ::testing::WithParamInterface<condition> {
 protected:
  // On a tmpfs of its own when root: each of the hundreds of runs flushes
  // the file system it writes to, which had better not be a disk that others
  // are using. tmpfs has unnamed files, holes and in-kernel copies too.
  void SetUp() override {
    tracedprogramdir::SetUp();
    if (root() && mounttmpfs(base / "disk", "size=64m").empty()) {
      setprogdir(base / "disk" / "prog");
      src = base / "disk" / "src";
      fs::create_directories(src);
    }
    t = src / "t" / "t.txt";
    u = src / "u" / "u.txt";
    w1 = src / "w" / "w1.txt";
    w2 = src / "w" / "w2.txt";
    sparse = src / "sparse" / "sparse.img";
    list(t.string() + "\n" + u.string() + "\n" + (src / "w" / "*.txt").string() + "\n" +
         sparse.string() + "\n");
  }

  // The sparse file's new version: a little data, a hole, more than 8 MiB of
  // data (where a copy starts its write-out), and a hole to the end.
  static constexpr off_t sparsesize = 12 << 20, region1 = 64 << 10, at2 = 1 << 20,
                         region2 = (8 << 20) + 4099;

  std::string oldof(const fs::path& p) const {
    return p == t ? pattern((1 << 20) + 4099, 7) : "old " + p.filename().string();
  }
  std::string newof(const fs::path& p) const {
    if (p == sparse) {
      std::string s(sparsesize, '\0');
      s.replace(0, region1, pattern(region1, 9));
      s.replace(at2, region2, pattern(region2, 10));
      return s;
    }
    return p == t ? pattern((3 << 19) + 11, 8) : "new " + p.filename().string();
  }

  // Puts the new version of p in place, the sparse file with its holes.
  void putnew(const fs::path& p) {
    if (p != sparse) {
      writefile(p, newof(p));
      return;
    }
    const std::string data = newof(p);
    const int fd = open(p.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0) << p;
    const bool written = pwrite(fd, data.data(), region1, 0) == region1 &&
                         pwrite(fd, data.data() + at2, region2, at2) == region2 &&
                         ftruncate(fd, sparsesize) == 0;
    close(fd);
    ASSERT_TRUE(written) << "cannot make " << p;
  }

  // The day's snapshots of the old versions exist; the sources hold the new.
  // The first time a run makes them; later they are put back from a copy.
  void prepare(const hook& conditions) {
    if (prepared) {
      restoretree("earlier");
      return;
    }
    std::error_code ec;
    fs::remove_all(prog / "files", ec);
    for (const fs::path& p : all()) {
      fs::create_directories(p.parent_path());
      writefile(p, oldof(p));
      setage(p, 90);
    }
    result r = run(withhook(conditions));
    ASSERT_EQ(r.status, 0) << r.err;
    savetree("earlier");
    for (const fs::path& p : all()) {
      putnew(p);
      setage(p, 30);
    }
    prepared = true;
  }
  bool prepared = false;

  std::vector<fs::path> all() const { return {t, u, w1, w2, sparse}; }

  // Whether a call is one of the list's own: it names files.txt, relative to
  // the program folder (the first open) or by its full path.
  bool listcall(const event& e) const {
    return e.arg == "files.txt" || e.arg == (prog / "files.txt").string();
  }

  // The sources a call concerns, by the file's name or by its folder (source
  // or snapshot side); none for the calls all files share. A failed readdir
  // ends the search, so it concerns the whole folder. A syncfs concerns every
  // copy of its batch, and the run's copies make one batch; an fsync, the
  // file or folder it flushes.
  std::vector<fs::path> concerned(const event& e) const {
    if (e.call == "syncfs")
      return all();
    const std::string both = e.arg + " ";
    std::vector<fs::path> which;
    for (const fs::path& p : all()) {
      if (both.find("/" + p.stem().string() + ".") != std::string::npos)
        which.push_back(p);
    }
    if (!which.empty())
      return which;
    for (const fs::path& p : all()) {
      const std::string folder = "/src/" + p.parent_path().filename().string();
      if (both.find(folder + "/") != std::string::npos ||
          both.find(folder + " ") != std::string::npos)
        which.push_back(p);
    }
    return which;
  }

  // For each source, the number of the first event of the trace that
  // concerns it: its line was read from the list before that moment.
  std::map<fs::path, long> firstseen(const std::vector<event>& events) const {
    std::map<fs::path, long> first;
    for (const event& e : events) {
      for (const fs::path& p : concerned(e))
        first.emplace(p, e.seq);
    }
    return first;
  }

  // For each source, the number of the event that opens it to be copied:
  // from there on a failure is one of its copy.
  std::map<fs::path, long> copystart(const std::vector<event>& events) const {
    std::map<fs::path, long> start;
    for (const event& e : events) {
      for (const fs::path& p : all()) {
        if (e.call == "open" && e.arg == p.string())
          start.emplace(p, e.seq);
      }
    }
    return start;
  }

  fs::path t, u, w1, w2, sparse;
};

TEST_P(syscallfault, eachcallfailsfortherestoftherun) {
  const condition& c = GetParam();
  int tried = 0, reported = 0, unwritten = 0, copyfailed = 0, repeated = 0, refused = 0, cut = 0,
      cutafter = 0, flushfailed = 0, passedover = 0;
  // For each call of mustmeet: the runs in which its failure was injected,
  // and those in which it reached the outcome checked for it.
  std::map<std::string, int> injected, reached;
  hook plain;
  plain.notmpfile = c.notmpfile;
  plain.nocopyrange = c.nocopyrange;
  plain.streams = true;
  prepare(plain);
  if (HasFatalFailure())
    return;
  const std::vector<event> events = trace(plain);
  ASSERT_GT(events.size(), 20u);
  const std::map<fs::path, long> first = firstseen(events);
  const std::map<fs::path, long> copying = copystart(events);
  for (const fs::path& p : all()) {
    ASSERT_TRUE(first.count(p)) << "the trace shows no call on " << p;
    ASSERT_TRUE(copying.count(p)) << "the trace shows no copy of " << p;
  }
  // Until the list's first read, a failed call of the list (but a close)
  // means it could not be opened.
  long firstread = 0;
  for (const event& e : events) {
    if (e.call == "read" && listcall(e)) {
      firstread = e.seq;
      break;
    }
  }
  ASSERT_GT(firstread, 0) << "the trace shows no read of the list";
  std::set<std::string> calls;
  for (const event& e : events)
    calls.insert(e.call);
  for (const std::string& call : mustmeet)
    EXPECT_TRUE(calls.count(call)) << c.name << ": the run made no " << call;
  for (const auto& [call, why] : notmade)
    EXPECT_FALSE(calls.count(call))
        << c.name << ": the run made " << call << ", which it is noted not to make: " << why;

  for (const event& e : events) {
    auto it = errors.find(e.call);
    ASSERT_NE(it, errors.end()) << "no error chosen for " << e.call;
    for (int err : it->second) {
      const std::string what = std::string(c.name) + ": " + e.call + " " + e.arg + " fails with " +
                               strerror(err) + " from call " + std::to_string(e.seq) + " on";
      prepare(plain);
      if (HasFatalFailure())
        return;
      const auto before = outside();
      hook h = plain;
      h.log = (base / "scratch" / ("fail-" + std::to_string(tried) + ".log")).string();
      h.at = e.seq;
      h.when = "instead";
      h.what = "fail";
      h.err = err;
      h.persist = true;
      result r = run(withhook(h));
      ++tried;
      // The run met the failure: it made the same calls as the trace up to
      // the chosen one.
      const int failed = failedcalls(h.log);
      EXPECT_GE(failed, 1) << what << ": the call never failed";
      if (failed > 1)
        ++repeated;
      if (failed >= 1 && mustmeet.count(e.call))
        ++injected[e.call];
      EXPECT_EQ(r.signal, 0) << what;
      EXPECT_EQ(r.out + r.err, "") << what;
      EXPECT_EQ(snapshotfiles(), expected(all(), r.date))
          << what << ": a temporary file is left or a snapshot is gone";
      EXPECT_EQ(outside(), before) << what << ": something outside files/ changed";
      if (r.status == 2)
        ++reported;

      if ((listcall(e) && e.seq < firstread && e.call != "close") || e.call == "chdir") {
        // The list could not be opened, or not even reached, since the
        // program folder could not be entered: nothing is done. (The close
        // of the name's reference after the reopening does not matter.)
        EXPECT_EQ(r.status, 1) << what;
        bool unchanged = true;
        for (const fs::path& p : all()) {
          const bool same = readfile(snap(p, r.date)) == oldof(p);
          EXPECT_TRUE(same) << what << ": " << p << " changed";
          unchanged = unchanged && same;
        }
        ++refused;
        if (mustmeet.count(e.call) && r.status == 1 && unchanged)
          ++reached[e.call];
        continue;
      }
      if (listcall(e) && e.call == "read") {
        // The list ends at the failed read: exactly the lines read before
        // it are handled.
        EXPECT_EQ(r.status, 2) << what;
        bool any = false;
        for (const fs::path& p : all()) {
          const bool wasread = first.at(p) < e.seq;
          EXPECT_TRUE(readfile(snap(p, r.date)) == (wasread ? newof(p) : oldof(p)))
              << what << ": " << p
              << (wasread ? " was read before and not copied"
                          : " was copied, though its line was not read");
          any = any || wasread;
        }
        ++cut;
        cutafter += any;
        continue;
      }

      EXPECT_TRUE(r.status == 0 || r.status == 2) << what << ": status " << r.status;
      auto quiet = harmless.find(e.call);
      if (quiet != harmless.end()) {
        // Passed over by design: the run is whole.
        bool whole = true;
        for (const fs::path& p : all()) {
          const bool isnew = readfile(snap(p, r.date)) == newof(p);
          EXPECT_TRUE(isnew) << what << ": " << p << " was not copied, though the failure of "
                             << e.call << " is to be harmless: " << quiet->second;
          whole = whole && isnew;
        }
        EXPECT_EQ(r.status, 0) << what << ": the failure of " << e.call
                               << " is to be harmless: " << quiet->second;
        if (whole && r.status == 0) {
          ++passedover;
          if (mustmeet.count(e.call))
            ++reached[e.call];
        }
        continue;
      }
      if (flushes.count(e.call)) {
        EXPECT_EQ(r.status, 2) << what << ": the snapshots may not be on stable storage";
        flushfailed += r.status == 2;
      }
      const std::vector<fs::path> hit = concerned(e);
      bool missed = false, incopy = false;
      for (const fs::path& p : all()) {
        const std::string got = readfile(snap(p, r.date));
        const bool isnew = got == newof(p);
        EXPECT_TRUE(isnew || got == oldof(p)) << what << ": " << p << " is neither version";
        if (isnew)
          continue;
        missed = true;
        incopy = incopy || e.seq >= copying.at(p);
        EXPECT_NE(std::find(hit.begin(), hit.end(), p), hit.end())
            << what << ": " << p << " was not copied, though the failed call did not concern it";
      }
      if (missed) {
        EXPECT_EQ(r.status, 2) << what << ": a snapshot that was due was not written";
        ++unwritten;
        copyfailed += incopy;
      }
      // A call of a copy that failed made its snapshot fail: status 2. Where
      // it was passed over instead (lseek with EINVAL: no map of the holes,
      // the data copied whole), status 0 is right, and checked above.
      if (mustmeet.count(e.call) && r.status == 2)
        ++reached[e.call];
    }
  }
  figure("failed calls tried", tried);
  figure("runs that reported status 2", reported);
  figure("runs in which a due snapshot was not written", unwritten);
  figure("of them, runs in which the copy itself failed", copyfailed);
  figure("runs in which the failure came again", repeated);
  figure("runs whose list could not be opened", refused);
  figure("runs whose list could not be read whole", cut);
  figure("of them, runs that handled the lines read before", cutafter);
  figure("runs in which a flush failed (each with status 2)", flushfailed);
  figure("runs in which a call failed that is passed over by design (each whole, status 0)",
         passedover);
  for (const std::string& call : mustmeet) {
    EXPECT_GT(injected[call], 0) << c.name << ": no run failed " << call;
    EXPECT_GT(reached[call], 0) << c.name << ": no failure of " << call
                                << " reached the outcome checked for it";
  }
  // Each kind of outcome was reached; a figure of zero means the failures
  // never got where they were meant to.
  EXPECT_GT(unwritten, 0) << "no failure kept a due snapshot from being written";
  EXPECT_GT(copyfailed, 0) << "every failed copy was written all the same";
  EXPECT_GT(repeated, 0) << "no failure came again later in its run";
  EXPECT_GT(refused, 0) << "no failure kept the list from being opened";
  EXPECT_GT(cutafter, 0) << "no failed read of the list came after a line was handled";
  EXPECT_GT(flushfailed, 0) << "no failed flush was reported";
}

INSTANTIATE_TEST_SUITE_P(conditions, syscallfault,
                         ::testing::Values(condition{"unnamed temporary file", false, false},
                                           condition{"named temporary file", true, false},
                                           condition{"read and write", false, true}),
                         [](const ::testing::TestParamInfo<condition>& i) {
                           return std::string(i.param.notmpfile     ? "namedtemp"
                                              : i.param.nocopyrange ? "readwrite"
                                                                    : "unnamedtemp");
                         });

}  // namespace
}  // namespace fault
