// Every file-system call of a run fails in turn, once per run, with an error
// that call can meet (a full disk, an I/O error, a refused permission, no
// memory, too many open files). Whatever fails, the run ends normally, prints
// nothing, leaves every snapshot whole (the earlier or the new version) and
// no temporary file, copies every file that the failed call did not concern,
// and reports with status 2 a snapshot that was due and not written.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "harness.h"

namespace fault {
namespace {

// The errors each call is made to fail with.
const std::map<std::string, std::vector<int>> errors = {
    {"open", {EACCES, EIO}},
    {"open-tmpfile", {ENOSPC}},
    {"open-dir", {EACCES, EMFILE}},
    {"fopen", {EMFILE}},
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
};

// The calls of a folder search: when one of them fails, the line names
// nothing the run can see, which is not a failed snapshot.
bool searchcall(const event& e) {
  return e.call == "open-dir" || e.call == "opendir" || e.call == "fdopendir" ||
         e.call == "readdir";
}

struct condition {
  const char* name;
  bool notmpfile, nocopyrange;
};

void PrintTo(const condition& v, std::ostream* os) {
  *os << v.name;
}

class syscallfault : public tracedprogramdir, public ::testing::WithParamInterface<condition> {
 protected:
  void SetUp() override {
    tracedprogramdir::SetUp();
    t = src / "t" / "t.txt";
    u = src / "u" / "u.txt";
    w1 = src / "w" / "w1.txt";
    w2 = src / "w" / "w2.txt";
    list(t.string() + "\n" + u.string() + "\n" + (src / "w" / "*.txt").string() + "\n");
  }

  std::string oldof(const fs::path& p) const {
    return p == t ? pattern((1 << 20) + 4099, 7) : "old " + p.filename().string();
  }
  std::string newof(const fs::path& p) const {
    return p == t ? pattern((3 << 19) + 11, 8) : "new " + p.filename().string();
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
      writefile(p, newof(p));
      setage(p, 30);
    }
    prepared = true;
  }
  bool prepared = false;

  std::vector<fs::path> all() const { return {t, u, w1, w2}; }

  // The sources a call concerns, by the file's name or by its folder (source
  // or snapshot side); none for the calls all files share. A failed readdir
  // ends the search, so it concerns the whole folder.
  std::vector<fs::path> concerned(const event& e) const {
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

  fs::path t, u, w1, w2;
};

TEST_P(syscallfault, eachcallfailsinturn) {
  const condition& c = GetParam();
  int tried = 0, reported = 0, silent = 0;
  {
    hook base;
    base.notmpfile = c.notmpfile;
    base.nocopyrange = c.nocopyrange;
    prepare(base);
    if (HasFatalFailure())
      return;
    const std::vector<event> events = trace(base);
    ASSERT_GT(events.size(), 20u);
    for (const event& e : events) {
      auto it = errors.find(e.call);
      ASSERT_NE(it, errors.end()) << "no error chosen for " << e.call;
      for (int err : it->second) {
        const std::string what = std::string(c.name) + ": " + e.call + " " + e.arg +
                                 " fails with " + strerror(err) + " (call " +
                                 std::to_string(e.seq) + ")";
        prepare(base);
        if (HasFatalFailure())
          return;
        const auto before = outside();
        hook h = base;
        h.at = e.seq;
        h.when = "instead";
        h.what = "fail";
        h.err = err;
        result r = run(withhook(h));
        ++tried;
        EXPECT_EQ(r.signal, 0) << what;
        EXPECT_EQ(r.out + r.err, "") << what;
        EXPECT_EQ(snapshotfiles(), expected(all(), r.date))
            << what << ": a temporary file is left or a snapshot is gone";
        EXPECT_EQ(outside(), before) << what << ": something outside files/ changed";
        if (e.call == "fopen") {
          EXPECT_EQ(r.status, 1) << what;
          for (const fs::path& p : all())
            EXPECT_TRUE(readfile(snap(p, r.date)) == oldof(p)) << what << ": " << p;
          continue;
        }
        EXPECT_TRUE(r.status == 0 || r.status == 2) << what << ": status " << r.status;
        const std::vector<fs::path> hit = concerned(e);
        bool missed = false;
        for (const fs::path& p : all()) {
          const std::string got = readfile(snap(p, r.date));
          const bool isnew = got == newof(p);
          EXPECT_TRUE(isnew || got == oldof(p)) << what << ": " << p << " is neither version";
          if (isnew)
            continue;
          missed = true;
          EXPECT_NE(std::find(hit.begin(), hit.end(), p), hit.end())
              << what << ": " << p << " was not copied, though the failed call did not concern it";
        }
        if (missed && r.status == 0) {
          EXPECT_TRUE(searchcall(e)) << what << ": a snapshot was not written and status is 0";
          ++silent;
        }
        if (r.status == 2)
          ++reported;
      }
    }
  }
  figure("failed calls tried", tried);
  figure("runs that reported status 2", reported);
  figure("failed folder searches that name nothing", silent);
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
