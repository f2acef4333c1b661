// kestrow-versions.exe on Windows paths, beside a kestrow.exe that made the
// snapshots: drive paths in every spelling, the look-alikes that are no
// versions, links under version names, and the exit statuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "tests/win32/e2e.h"
#include "tests/win32/scratch.h"

#ifndef KESTROW_VERSION
#define KESTROW_VERSION "1.0.0"
#endif

namespace {

using namespace e2erun;

const std::string usage = "usage: kestrow-versions PATH...\r\n";

// The path of kestrow-versions.exe, which the build puts beside kestrow.exe.
std::string versionsexe() {
  std::string exe = kestrowexe();
  return exe.erase(exe.find_last_of('\\') + 1) + KESTROW_VERSIONS_EXE_NAME;
}

// The folder a program started in dir takes for its own, as the system
// writes it.
std::string systempath(const std::string& dir) {
  wchar_t full[MAX_PATH + 1];
  const DWORD n = GetFullPathNameW(scratch::wide(dir).c_str(), MAX_PATH + 1, full, nullptr);
  return n > 0 && n <= MAX_PATH ? scratch::utf8(std::wstring(full, n)) : dir;
}

// The sources of each test lie in a folder of the drive named for the test
// alone (e2e.h), so no test here shares a name with one of e2e's.
class versions : public e2e {
 protected:
  void SetUp() override {
    e2e::SetUp();
    installversions();
  }

  void installversions() {
    kv = prog + "\\kestrow-versions.exe";
    ASSERT_TRUE(scratch::copyfile(versionsexe(), kv)) << versionsexe();
  }

  // A run of kestrow-versions.exe with the given arguments, each quoted.
  result versionsof(const std::vector<std::string>& args, runoptions o = runoptions()) {
    o.printing = true;
    o.cmdline = "\"" + kv + "\"";
    for (const std::string& a : args)
      o.cmdline += " \"" + a + "\"";
    return run(o);
  }

  // The line to be printed for a snapshot written on the UTC day date: the
  // last-write time in local time by the C library's own clock, or, with
  // an offset, in the zone that many seconds east of UTC.
  std::string line(const std::string& snapshot, const std::string& date,
                   const long* offset = nullptr) const {
    WIN32_FILE_ATTRIBUTE_DATA d;
    EXPECT_TRUE(GetFileAttributesExW(scratch::wide(snapshot).c_str(), GetFileExInfoStandard, &d))
        << snapshot;
    const uint64_t size = (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
    const __time64_t t =
        static_cast<__time64_t>(scratch::ticks(d.ftLastWriteTime) / 10000000) - 11644473600LL;
    __time64_t shifted = t + (offset ? *offset : 0);
    const struct tm* tm = offset ? _gmtime64(&shifted) : _localtime64(&t);
    char when[32] = "no time";
    if (tm)
      strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", tm);
    const std::string day = date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2);
    return day + "  " + std::to_string(size) + "  " + when + "  " + systempath(snapshot) + "\r\n";
  }

  // A file put into the snapshot tree by hand, with the given age.
  std::string place(const std::string& path, const std::string& content, double age) {
    scratch::makedirs(path.substr(0, path.find_last_of('\\')));
    EXPECT_TRUE(scratch::writefile(path, content)) << path;
    EXPECT_TRUE(scratch::setage(path, age)) << path;
    return path;
  }

  std::string kv;
};

// Every kind of name, by a real run on drive paths: each file's versions are
// its own snapshot alone, whichever way its path is spelt.
TEST_F(versions, versionsofdrivepaths) {
  struct row {
    std::string source;    // below the test's folder on the drive
    std::string snapshot;  // below files\, {T} for the test's folder, {D} for the date
    // Other ways to name the file ({B} for the test's folder), each with
    // the snapshot path printed for it: its folders as the path writes them,
    // the name as it is on disk.
    std::vector<std::pair<std::string, std::string>> spellings;
  };
  const std::vector<row> rows = {
      {R"(pf\plan.txt)",
       R"({T}\pf\plan.{D}.txt)",
       {{R"({B}/pf/plan.txt)", R"({T}\pf\plan.{D}.txt)"},
        {R"({B}\PF\PLAN.TXT)", R"({T}\PF\plan.{D}.txt)"},
        {R"(\\?\{B}\pf\plan.txt)", R"({T}\pf\plan.{D}.txt)"},
        {R"({B}\pf\x\..\.\plan.txt)", R"({T}\pf\plan.{D}.txt)"}}},
      {R"(pf\plan.old.txt)", R"({T}\pf\plan.old.{D}.txt)", {}},
      {R"(pf\x.txt)", R"({T}\pf\x.{D}.txt)", {}},
      {R"(pf\x.20200101.txt)", R"({T}\pf\x.20200101.{D}.txt)", {}},
      {R"(pf\README)", R"({T}\pf\README.{D})", {{R"({B}\pf\readme)", R"({T}\pf\README.{D})"}}},
      {R"(pf\README.txt)", R"({T}\pf\README.{D}.txt)", {}},
      {R"(pf\.profile)", R"({T}\pf\.{D}.profile)", {}},
      {R"(pf\data.tar.gz)", R"({T}\pf\data.tar.{D}.gz)", {}},
  };
  std::vector<std::string> lines;
  for (const row& r : rows)
    lines.push_back(make(r.source, "content of " + r.source, 60));
  list(lines);
  const result made = run();
  ASSERT_EQ(made.status, 0u);
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string snapshot = files() + "\\" + fill(rows[i].snapshot, made.date, test);
    ASSERT_TRUE(exists(snapshot)) << snapshot;
    std::vector<std::pair<std::string, std::string>> paths = {{lines[i], snapshot}};
    for (auto [path, shown] : rows[i].spellings) {
      for (size_t at; (at = path.find("{B}")) != std::string::npos;)
        path.replace(at, 3, base);
      paths.emplace_back(path, files() + "\\" + fill(shown, made.date, test));
    }
    for (const auto& [path, shown] : paths) {
      const result v = versionsof({path});
      EXPECT_EQ(v.status, 0u) << path;
      EXPECT_EQ(v.out, line(shown, made.date)) << path;
      EXPECT_EQ(v.err, "") << path;
    }
  }
}

// Versions of several days newest first, one of them in another case (a
// version all the same on Windows), beside the look-alikes: seven, nine or
// non-digits, another file's snapshot, a folder under a version's name.
TEST_F(versions, newestfirstwithoutlookalikes) {
  const std::string plan = make(R"(pf\plan.txt)", "today's plan", 60);
  list({plan});
  const result made = run();
  ASSERT_EQ(made.status, 0u);
  const std::string folder = files() + "\\" + test + "\\pf";
  const std::string today = folder + "\\plan." + made.date + ".txt";
  const std::string v2024 = place(folder + R"(\plan.20240101.txt)", "new year", 300 * day);
  const std::string v2023 = place(folder + R"(\PLAN.20230301.TXT)", "march", 700 * day);
  const std::string v2025 = place(folder + R"(\plan.20250615.txt)", "june, longer", 2 * day);
  for (const char* name : {"plan.2025061.txt", "plan.202506150.txt", "plan.2025O615.txt",
                           "plan.20250615.txt.bak", "plan.20250615txt", "plan20250615.txt",
                           "plan.old.20250615.txt", "plan.20250615.", ".kestrow-tmp-1-1"})
    place(folder + "\\" + name, "look-alike", day);
  scratch::makedirs(folder + R"(\plan.20220101.txt)");
  const result v = versionsof({plan});
  EXPECT_EQ(v.status, 0u);
  EXPECT_EQ(v.out, line(today, made.date) + line(v2025, "20250615") + line(v2024, "20240101") +
                       line(v2023, "20230301"));
  EXPECT_EQ(v.err, "");
}

// Links are no versions: a Unix symbolic link to a folder outside the tree
// under a version's name, which Wine shows as a reparse point, and a folder
// of the snapshot path that is a link, over a name of the pattern
// (scripts/wine-tests.sh plants both: KESTROW_TEST_VERSIONLINKS; Wine shows
// a link to a file as a plain file, so that none can be planted here).
TEST_F(versions, links) {
  const std::string tree = envor("KESTROW_TEST_VERSIONLINKS", "");
  if (tree.empty())
    GTEST_SKIP() << "no snapshot tree with links (KESTROW_TEST_VERSIONLINKS)";
  const std::string pf = tree + R"(\prog\files\versionlinks\pf)";
  for (const std::string& link :
       {pf + R"(\plan.20220303.txt)", tree + R"(\prog\files\versionlinks\linked)"}) {
    const DWORD attrs = scratch::attributes(link);
    ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES) << link;
    ASSERT_TRUE(attrs & FILE_ATTRIBUTE_REPARSE_POINT) << link << ": Wine shows no reparse point";
  }
  kv = tree + R"(\prog\kestrow-versions.exe)";
  ASSERT_TRUE(scratch::copyfile(versionsexe(), kv));
  const std::string plan = tree + R"(\pf\plan.txt)", linked = tree + R"(\linked\plan.txt)";
  const result v = versionsof({plan});
  EXPECT_EQ(v.status, 0u);
  EXPECT_EQ(v.out, line(pf + R"(\plan.20240101.txt)", "20240101"));
  EXPECT_EQ(v.err, "");
  const result none = versionsof({linked});
  EXPECT_EQ(none.status, 1u);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "kestrow-versions: " + linked + ": no versions\r\n");
  DeleteFileW(scratch::wide(kv).c_str());
}

// The last-write time in the zone the system is set to. Wine takes it from
// TZ as a process starts, from the Unix environment that a child inherits
// whatever its Windows one says: scripts/wine-tests.sh runs this test once
// more with TZ set to a zone west of UTC and KESTROW_TEST_ZONEOFFSET to its
// offset (seconds east of UTC), which the lines are then checked against;
// without it, against the C library's local time.
TEST_F(versions, lastwriteinlocaltime) {
  const std::string zone = envor("KESTROW_TEST_ZONEOFFSET", "");
  const long offset = zone.empty() ? 0 : std::stol(zone);
  const long* shift = zone.empty() ? nullptr : &offset;
  const std::string plan = make(R"(pf\plan.txt)", "plan", 60);
  list({plan});
  const result made = run();
  ASSERT_EQ(made.status, 0u);
  const std::string today = files() + "\\" + test + "\\pf\\plan." + made.date + ".txt";
  const std::string earlier =
      place(files() + "\\" + test + R"(\pf\plan.20240101.txt)", "earlier", 3 * day + 1234);
  const result v = versionsof({plan});
  EXPECT_EQ(v.status, 0u);
  EXPECT_EQ(v.out, line(today, made.date, shift) + line(earlier, "20240101", shift));
  EXPECT_EQ(v.err, "");
}

// The exit statuses, and a relative line taken from the program folder.
TEST_F(versions, versionsexitstatus) {
  const std::string plan = make(R"(pf\plan.txt)", "plan", 60);
  const std::string missing = base + R"(\pf\missing.txt)";
  scratch::makedirs(prog + R"(\notes)");
  ASSERT_TRUE(scratch::writefile(prog + R"(\notes\todo.md)", "todo"));
  ASSERT_TRUE(scratch::setage(prog + R"(\notes\todo.md)", 60));
  list({plan, R"(notes\todo.md)"});
  const result made = run();
  ASSERT_EQ(made.status, 0u);
  const std::string planline =
      line(files() + "\\" + test + "\\pf\\plan." + made.date + ".txt", made.date);
  const std::string todoline = line(files() + "\\notes\\todo." + made.date + ".md", made.date);
  const struct {
    std::vector<std::string> args;
    DWORD status;
    std::string out, err;
  } cases[] = {
      {{}, 2, "", usage},
      {{"--version"}, 0, "kestrow-versions " KESTROW_VERSION "\r\n", ""},
      {{plan}, 0, planline, ""},
      {{R"(notes\todo.md)"}, 0, todoline, ""},
      {{"notes/todo.md"}, 0, todoline, ""},
      {{missing}, 1, "", "kestrow-versions: " + missing + ": no versions\r\n"},
      {{plan, missing},
       1,
       plan + ":\r\n" + planline + "\r\n" + missing + ":\r\n",
       "kestrow-versions: " + missing + ": no versions\r\n"},
      {{"--bogus"}, 2, "", "kestrow-versions: --bogus: unknown option\r\n" + usage},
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
}

}  // namespace
