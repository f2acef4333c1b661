// kestrow-versions, run for real beside kestrow in a fresh program folder:
// kestrow makes the snapshots, look-alikes are put beside them by hand, and
// the lines, their order and the exit status are checked exactly.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/posix/flavour.h"
#include "tests/e2e/e2e.h"
#include "tests/support/programdir.h"

#ifndef KESTROW_VERSION
#define KESTROW_VERSION "1.0.0"
#endif

namespace {

const std::string usage = "usage: kestrow-versions PATH...\n";

class versions : public e2e {
 protected:
  void SetUp() override {
    e2e::SetUp();
    kv = installversions();
  }

  // A run of kestrow-versions with the given arguments.
  result versionsof(const std::vector<std::string>& args, runoptions o = runoptions()) {
    o.program = kv;
    o.args = args;
    return programdir::run(o);
  }

  // The line kestrow-versions is to print for a snapshot written on the UTC
  // day date (YYYYMMDD), with its last-write time in a zone offset seconds
  // east of UTC.
  std::string line(const fs::path& snapshot, const std::string& date, long offset = 0) const {
    struct stat st;
    EXPECT_EQ(lstat(snapshot.c_str(), &st), 0) << snapshot;
    const time_t local = st.st_mtim.tv_sec + offset;
    struct tm tm;
    gmtime_r(&local, &tm);
    char when[32];
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    const std::string day = date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2);
    // The path as the program folder's own path gives it, links resolved.
    const fs::path shown = fs::canonical(prog) / snapshot.lexically_relative(prog);
    return day + "  " + std::to_string(st.st_size) + "  " + when + "  " + shown.string() + "\n";
  }

  // A file put into the snapshot tree by hand, with the given age.
  fs::path place(const fs::path& path, const std::string& content, double age) {
    fs::create_directories(path.parent_path());
    writefile(path, content);
    setage(path, age);
    return path;
  }

  fs::path kv;
};

const double day = 86400;

// Every kind of name kestrow gives a snapshot, made by a real run: each
// file's versions are its own snapshot alone, never that of a file whose
// name starts the same or holds digits of its own.
TEST_F(versions, eachfileitsownsnapshots) {
  const std::vector<fs::path> sources = {
      make("n/plan.txt", "plan", 60),
      make("n/plan.old.txt", "old plan", 60),
      make("n/x.txt", "x", 60),
      make("n/x.20200101.txt", "x of 2020", 60),
      make("n/README", "readme", 60),
      make("n/README.txt", "readme.txt", 60),
      make("n/.profile", "profile", 60),
      make("n/profile", "no dot", 60),
      make("n/data.tar.gz", "tarball", 60),
      make("n/data.gz", "gz", 60),
      make("n/plan.", "ends in a dot", 60),
  };
  std::string lines;
  for (const fs::path& s : sources)
    lines += s.string() + "\n";
  list(lines);
  const result r = run();
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(snapshotfiles(), expected(sources, r.date));
  for (const fs::path& s : sources) {
    const result v = versionsof({s.string()});
    EXPECT_EQ(v.status, 0) << s;
    EXPECT_EQ(v.out, line(snap(s, r.date), r.date)) << s;
    EXPECT_EQ(v.err, "") << s;
  }
}

// Versions of several days, newest first, beside every kind of look-alike:
// names with seven, nine or non-digits, another name's snapshot, a folder, a
// FIFO, and links (to a file outside the tree, to a real version, dangling)
// under version names. The day is the one in the name, whatever the
// last-write time says.
TEST_F(versions, newestfirstwithoutlookalikes) {
  const fs::path plan = make("notes/plan.txt", "today's plan", 60);
  const fs::path old = make("notes/plan.old.txt", "the old plan", 60);
  list(plan.string() + "\n" + old.string() + "\n");
  const result r = run();
  ASSERT_EQ(r.status, 0);
  const fs::path folder = snap(plan, r.date).parent_path();
  // Written out of order, so that the folder's own order is not the answer.
  const fs::path v2024 = place(folder / "plan.20240101.txt", "new year", 300 * day);
  const fs::path v2023 = place(folder / "plan.20230301.txt", "march", 700 * day);
  const fs::path v2025 = place(folder / "plan.20250615.txt", "june, a longer one", 2 * day);
  for (const char* name :
       {"plan.2025061.txt", "plan.202506150.txt", "plan.2025O615.txt", "plan.20250615.txt.bak",
        "plan.20250615.TXT", "plan.20250615txt", "plan20250615.txt", "plan.old.20250615.txt",
        "Plan.20250615.txt", "plan.txt", "plan.20250615.", ".kestrow-tmp-1-1"})
    place(folder / name, "look-alike", day);
  fs::create_directories(folder / "plan.20220101.txt");
  ASSERT_EQ(mkfifo((folder / "plan.20220202.txt").c_str(), 0644), 0);
  const fs::path outsider = place(base / "scratch" / "outside.txt", "outside", day);
  fs::create_symlink(outsider, folder / "plan.20220303.txt");
  fs::create_symlink("plan.20240101.txt", folder / "plan.20220404.txt");
  fs::create_symlink("missing.txt", folder / "plan.20220505.txt");

  const result v = versionsof({plan.string()});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, line(snap(plan, r.date), r.date) + line(v2025, "20250615") +
                       line(v2024, "20240101") + line(v2023, "20230301"));
  EXPECT_EQ(v.err, "");

  // Two paths: each list under its path, an empty line between them; one
  // file's look-alike is another's version.
  const result both = versionsof({plan.string(), old.string()});
  EXPECT_EQ(both.status, 0);
  EXPECT_EQ(both.out, plan.string() + ":\n" + line(snap(plan, r.date), r.date) +
                          line(v2025, "20250615") + line(v2024, "20240101") +
                          line(v2023, "20230301") + "\n" + old.string() + ":\n" +
                          line(snap(old, r.date), r.date) +
                          line(folder / "plan.old.20250615.txt", "20250615"));
  EXPECT_EQ(both.err, "");
}

// The last-write time is shown in the zone TZ sets, the day from the name
// stays the UTC day of the run.
TEST_F(versions, lastwriteinlocaltime) {
  const fs::path plan = make("plan.txt", "plan", 60);
  list(plan.string() + "\n");
  const result r = run();
  ASSERT_EQ(r.status, 0);
  const fs::path earlier =
      place(snap(plan, "20240101").parent_path() / "plan.20240101.txt", "earlier", 3 * day + 1234);
  const struct {
    const char* tz;
    long offset;  // seconds east of UTC
  } zones[] = {{"UTC0", 0}, {"WST+5", -5 * 3600}, {"EST-9", 9 * 3600}, {"HST+10:30", -37800}};
  for (const auto& z : zones) {
    runoptions o;
    o.env = {std::string("TZ=") + z.tz};
    const result v = versionsof({plan.string()}, o);
    EXPECT_EQ(v.status, 0) << z.tz;
    EXPECT_EQ(v.out,
              line(snap(plan, r.date), r.date, z.offset) + line(earlier, "20240101", z.offset))
        << z.tz;
  }
}

// The exit status and what goes where, for every kind of call.
TEST_F(versions, exitstatus) {
  const fs::path plan = make("plan.txt", "plan", 60);
  const fs::path missing = src / "missing.txt";
  // A relative line that starts with "-", after "--".
  writefile(prog / "-x", "dash");
  setage(prog / "-x", 60);
  list(plan.string() + "\n-x\n");
  const result r = run();
  ASSERT_EQ(r.status, 0);
  const std::string planline = line(snap(plan, r.date), r.date);
  const std::string dashline = line(prog / "files" / ("-x." + r.date), r.date);
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{}, 2, "", usage},
      {{"--version"}, 0, "kestrow-versions " KESTROW_VERSION "\n", ""},
      {{plan.string()}, 0, planline, ""},
      {{missing.string()}, 1, "", "kestrow-versions: " + missing.string() + ": no versions\n"},
      {{plan.string(), missing.string()},
       1,
       plan.string() + ":\n" + planline + "\n" + missing.string() + ":\n",
       "kestrow-versions: " + missing.string() + ": no versions\n"},
      {{"/"}, 1, "", "kestrow-versions: /: no versions\n"},
      {{"--bogus", plan.string()}, 2, "", "kestrow-versions: --bogus: unknown option\n" + usage},
      {{"-x"}, 2, "", "kestrow-versions: -x: unknown option\n" + usage},
      {{"--", "-x"}, 0, dashline, ""},
  };
  for (const auto& c : cases) {
    std::string call;
    for (const std::string& a : c.args)
      call += " " + a;
    const result v = versionsof(c.args);
    EXPECT_EQ(v.status, c.status) << call;
    EXPECT_EQ(v.out, c.out) << call;
    EXPECT_EQ(v.err, c.err) << call;
  }
  const result help = versionsof({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.substr(0, usage.size()), usage);
  EXPECT_NE(help.out.find("Exit status"), std::string::npos);
  EXPECT_EQ(help.err, "");
}

// A relative line is taken from the program folder, not from the folder the
// program is started in, even when that one has a snapshot tree of its own.
TEST_F(versions, relativelines) {
  fs::create_directories(prog / "notes");
  writefile(prog / "notes" / "todo.md", "todo");
  setage(prog / "notes" / "todo.md", 60);
  list("notes/todo.md\n");
  const result r = run();
  ASSERT_EQ(r.status, 0);
  const fs::path snapshot = prog / "files" / "notes" / ("todo." + r.date + ".md");
  ASSERT_TRUE(fs::exists(snapshot));
  const fs::path elsewhere = base / "scratch" / "elsewhere";
  place(elsewhere / "files" / "notes" / "todo.20240101.md", "not the program's", day);
  runoptions o;
  o.cwd = elsewhere;
  for (const char* path : {"notes/todo.md", "./notes/../notes/todo.md", "notes//todo.md"}) {
    const result v = versionsof({path}, o);
    EXPECT_EQ(v.status, 0) << path;
    EXPECT_EQ(v.out, line(snapshot, r.date)) << path;
    EXPECT_EQ(v.err, "") << path;
  }
}

// Started through a symbolic link to it from another folder, or with a bare
// name in argv[0], it finds its folder as kestrow does: where the
// executable lies.
TEST_F(versions, programfolderfromitsexecutable) {
#ifndef KESTROW_LINUX
  GTEST_SKIP() << "the portable POSIX code cannot learn the executable's path (there is no "
                  "/proc/self/exe), and the program folder comes from argv[0] alone";
#endif
  const fs::path plan = make("plan.txt", "plan", 60);
  list(plan.string() + "\n");
  const result r = run();
  ASSERT_EQ(r.status, 0);
  const fs::path bin = base / "scratch" / "bin";
  fs::create_directories(bin);
  fs::create_symlink(kv, bin / "kv");
  // The folder of the link has a snapshot tree too, which is not the one.
  place(bin / "files" / snap(plan, "20240101").lexically_relative(prog / "files"), "no", day);
  runoptions bylink;
  bylink.program = bin / "kv";
  bylink.args = {plan.string()};
  bylink.cwd = bin;
  result v = programdir::run(bylink);
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, line(snap(plan, r.date), r.date));
  runoptions bare = bylink;
  bare.argv0 = "kestrow-versions";
  v = programdir::run(bare);
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, line(snap(plan, r.date), r.date));
}

// A snapshot folder that exists but cannot be read: status 2 with the
// reason, and the other paths still listed.
TEST_F(versions, unreadablesnapshotfolder) {
  const fs::path plan = make("a/plan.txt", "plan", 60);
  const fs::path other = make("b/other.txt", "other", 60);
  list(plan.string() + "\n" + other.string() + "\n");
  const result r = run();
  ASSERT_EQ(r.status, 0);
  const fs::path folder = snap(plan, r.date).parent_path();
  runoptions o;
  // Root reads any folder: the run is made as the unprivileged user.
  if (root()) {
    giveaway();
    o.asuser = true;
  }
  ASSERT_EQ(chmod(folder.c_str(), 0), 0);
  const result v = versionsof({plan.string(), other.string()}, o);
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
  EXPECT_EQ(v.status, 2);
  EXPECT_EQ(v.out,
            plan.string() + ":\n\n" + other.string() + ":\n" + line(snap(other, r.date), r.date));
  EXPECT_EQ(v.err, "kestrow-versions: " + plan.string() + ": cannot read " +
                       folder.lexically_relative(prog).string() + ": Permission denied\n");
}

// A folder below files/ that is a link holds none of kestrow's snapshots
// (it writes none through one); files/ itself may be a link.
TEST_F(versions, linkedfolders) {
  const fs::path plan = make("a/plan.txt", "plan", 60);
  list(plan.string() + "\n");
  const result r = run();
  ASSERT_EQ(r.status, 0);
  const fs::path folder = snap(plan, r.date).parent_path();
  const fs::path away = base / "scratch" / "away";
  // files/ moved to another disk, and a link left in its place.
  fs::rename(prog / "files", away);
  fs::create_symlink(away, prog / "files");
  result v = versionsof({plan.string()});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, line(snap(plan, r.date), r.date));
  // A folder of the snapshot path below files/ replaced by a link to a
  // folder that holds a name of the pattern.
  const fs::path elsewhere = base / "scratch" / "elsewhere";
  place(elsewhere / ("plan." + r.date + ".txt"), "planted", day);
  fs::rename(folder, base / "scratch" / "moved");
  fs::create_symlink(elsewhere, folder);
  v = versionsof({plan.string()});
  EXPECT_EQ(v.status, 1);
  EXPECT_EQ(v.out, "");
  EXPECT_EQ(v.err, "kestrow-versions: " + plan.string() + ": no versions\n");
}

// A program folder that the user may not enter: status 2, and nothing of
// the folder it was started in is listed. Started as in lists_test.cpp's
// programfolderthatcannotbeentered, by a copy of env that may search any
// folder, which the program itself does not inherit.
TEST_F(versions, programfolderthatcannotbeentered) {
  if (!root())
    GTEST_SKIP() << "needs root, to give a starter the capability to search any folder";
  const fs::path plan = make("plan.txt", "plan", 60);
  list(plan.string() + "\n");
  const result r = run();
  ASSERT_EQ(r.status, 0);
  const fs::path elsewhere = base / "elsewhere";
  place(elsewhere / snap(plan, r.date).lexically_relative(prog), "not the program's", day);
  runoptions o;
  if (!searchingstarter(elsewhere, &o))
    GTEST_SKIP() << "file capabilities cannot be set here";
  result v = versionsof({plan.string()}, o);
  EXPECT_EQ(v.status, 0) << "with search right, the program folder's snapshots are listed";
  EXPECT_EQ(v.out, line(snap(plan, r.date), r.date));

  ASSERT_EQ(chmod(prog.c_str(), 0600), 0);
  v = versionsof({plan.string()}, o);
  ASSERT_EQ(chmod(prog.c_str(), 0700), 0);
  EXPECT_EQ(v.status, 2);
  EXPECT_EQ(v.out, "");
  EXPECT_EQ(v.err, "kestrow-versions: " + fs::canonical(prog).string() +
                       ": cannot enter the program folder\n");
}

}  // namespace
