// Power cuts at every moment of a run. A run of the built kestrow over a tree
// that already holds the day's earlier snapshots is recorded call by call
// (recorder.cpp); for each crash point, from before the first call to after
// the last, the model (crashmodel.h) builds every state a power cut there may
// leave. In each state every snapshot name must hold the whole earlier or the
// whole new version, never an empty, short or mixed file, and the other
// snapshots must be as they were; then a next run, started on that state,
// must end with status 0 and leave exactly the snapshots. Nothing outside
// files/ may change.
//
// The run crosses a batch's bounds (platform/posix/snapshot.h): by
// bytes here, with two large sparse files, and by count in the test of many
// files. A flush that fails must cost only its batch and make the status 2.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "platform/posix/flavour.h"
#include "platform/posix/runlock.h"
#include "platform/posix/snapshot.h"
#include "platform/tempname.h"
#include "tests/crash/crashmodel.h"
#include "tests/support/programdir.h"

namespace crash {
namespace {

bool istemporary(const std::string& path) {
  return fs::path(path).filename().string().rfind(tempfileprefix, 0) == 0;
}

// The runs' lock file, which stays at the top of the tree once a run made it.
bool isrunlock(const std::string& path) {
  return path == std::string("files/") + runlockname;
}

content plain(const std::string& bytes) {
  content c;
  c.write(0, bytes);
  return c;
}

// size bytes, with data (of the pattern of seed) only in the given regions.
content sparse(long long size, const std::vector<std::pair<long long, long long>>& regions,
               unsigned seed) {
  content c;
  for (const auto& [offset, length] : regions)
    c.write(offset, pattern(static_cast<size_t>(length), seed++));
  c.truncate(size);
  return c;
}

constexpr long long mib = 1 << 20;

// How the file system behaves for the run that is recorded.
struct condition {
  const char* name;
  bool notmpfile;    // no unnamed temporary files: named ones from the start
  bool nocopyrange;  // no in-kernel copy: the data goes through read and write
  // The open-files limit of the run, soft and hard (none when negative):
  // too few descriptors to hold a batch's copies open, so each is named
  // once it is complete.
  long nofile = -1;
  // A small run: only the three small files of the scenario, one new and two
  // that replace the day's earlier snapshots, so few that each copy and
  // folder is flushed on its own (smallrunfiles, snapshot.h).
  bool small = false;
};

void PrintTo(const condition& c, std::ostream* os) {
  *os << c.name;
}

// The most copies that wait at once for their batch in a record: an
// unnamed file from its making, a named temporary file from its creation,
// until it is linked to its final name or renamed from its temporary one.
long mostwaiting(const replay& rp) {
  long waiting = 0, most = 0;
  for (const op& o : rp.ops()) {
    const std::string path = rp.pathof(o);
    if (o.kind == "tmpfile" || (o.kind == "create" && istemporary(path) && !isrunlock(path)))
      most = std::max(most, ++waiting);
    if ((o.kind == "link" && !istemporary(path)) ||
        (o.kind == "rename" && istemporary(o.payload.substr(0, o.payload.find('\0')))))
      --waiting;
  }
  return most;
}

class crashtest : public programdir {
 protected:
  // On a tmpfs of its own when root: every next run flushes the file system
  // it writes to, which had better not be a disk that others are using.
  void SetUp() override {
    programdir::SetUp();
    onowntmpfs("size=256m");
  }

  // A run with the recorder preloaded, writing its record to log.
  runoptions recorded(const fs::path& log, const condition& c, long failsyncfs = 0) {
    runoptions o;
    // The recorder comes before the sanitizer runtime in the list of
    // libraries, which the runtime would otherwise refuse.
    const char* asan = getenv("ASAN_OPTIONS");
    o.env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? asan + std::string(":") : "") +
                    "verify_asan_link_order=0");
    o.env.push_back(std::string("LD_PRELOAD=") + CRASH_RECORDER);
    o.env.push_back("KCR_LOG=" + log.string());
    if (c.notmpfile)
      o.env.push_back("KFS_NOTMPFILE=1");
    if (c.nocopyrange)
      o.env.push_back("KFS_NOCOPYRANGE=1");
    if (failsyncfs > 0)
      o.env.push_back("KCR_FAILSYNCFS=" + std::to_string(failsyncfs));
    o.nofile = c.nofile;
    return o;
  }

  void put(const fs::path& p, const content& c, double age) {
    fs::create_directories(p.parent_path());
    writefile(p, "");
    FILE* f = fopen(p.c_str(), "r+b");
    ASSERT_NE(f, nullptr) << p;
    for (const auto& [offset, data] : c.extents) {
      ASSERT_EQ(fseeko(f, static_cast<off_t>(offset), SEEK_SET), 0);
      ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
    }
    fclose(f);
    ASSERT_EQ(truncate(p.c_str(), static_cast<off_t>(c.size)), 0) << p;
    setage(p, age);
  }

  // A run over count small files in one folder, recorded, under the
  // open-files limits nofile (soft and hard) or nofilesoft (the soft one
  // alone), none where negative; each batch holds at most perbatch copies.
  // Checks the batches, the flushes and the snapshots; the figure of the
  // files is given under the name figurename.
  void check(long count, long nofile, long nofilesoft, size_t perbatch, const char* figurename) {
    const fs::path folder = src / "many";
    fs::create_directories(folder);
    for (long i = 0; i < count; ++i) {
      char name[32];
      snprintf(name, sizeof name, "f%05ld.txt", i);
      writefile(folder / name, "file " + std::to_string(i));
      setage(folder / name, 60);
    }
    list((folder / "*").string() + "\n");
    fs::create_directories(prog / "files");
    std::map<std::string, long long> inodes;
    const state before = readtree(prog, &inodes);
    const fs::path log = base / "scratch" / "record";
    condition c{"unnamed temporary file", false, false, nofile};
    runoptions o = recorded(log, c);
    o.nofilesoft = nofilesoft;
    result r = run(o);
    ASSERT_EQ(r.status, 0) << r.err;
    const replay rp(prog, before, inodes, readrecord(log), istemporary);
    const size_t batches = (static_cast<size_t>(count) + perbatch - 1) / perbatch;
#ifdef KESTROW_LINUX
    EXPECT_EQ(rp.barriers(), batches + 1) << "a flush per batch and one for the last names";
#else
    EXPECT_EQ(rp.barriers(), 0u);
    EXPECT_EQ(rp.fileflushes(), static_cast<size_t>(count)) << "each copy flushed once";
    const auto folders = rp.folderflushes();
    const std::string many = fs::relative(snap(folder / "f00000.txt", r.date), prog).parent_path();
    ASSERT_TRUE(folders.count(many)) << "the snapshots' folder was never flushed";
    EXPECT_EQ(folders.at(many), batches) << "the snapshots' folder flushed once per batch";
#endif
    EXPECT_EQ(rp.durablerounds(), batches) << "each batch's names durable before the next batch's";
    EXPECT_EQ(rp.namedearly(), std::vector<std::string>());
    EXPECT_EQ(rp.unflushednames(), 0u);
    EXPECT_EQ(rp.outside(), std::vector<std::string>());
    const long most = mostwaiting(rp);
    EXPECT_LE(most, static_cast<long>(perbatch)) << "more copies waiting at once than a batch";
    EXPECT_GT(most, 0) << "the record shows no copy waiting for its batch";
    std::set<std::string> want;
    for (long i = 0; i < count; ++i) {
      char name[32];
      snprintf(name, sizeof name, "f%05ld.txt", i);
      want.insert(fs::relative(snap(folder / name, r.date), prog / "files").string());
    }
    EXPECT_EQ(snapshotfiles(), want);
    figure(figurename, count);
  }

  // A path relative to the program folder, as the model names it.
  std::string rel(const fs::path& p) const {
    return fs::relative(p, prog).string();
  }
};

// The scenario of the crash states: six listed files; the first four fill
// one batch by their bytes, the last two make the second.
class crashstates : public crashtest {
 protected:
  struct source {
    std::string name;
    bool earlier;  // the day's snapshot of an earlier version exists
    content before, now;
  };
  std::vector<source> sources = {
      {"a/small.txt", true, plain(pattern(3000, 11)), plain(pattern(4100, 12))},
      {"a/sparse.img", true, sparse(200 * mib, {{0, 8192}, {50 * mib, 8192}}, 21),
       sparse(200 * mib, {{0, 16384}, {64 * mib, 16384}, {200 * mib - 16384, 16384}}, 31)},
      {"b/fresh.bin", false, content(), plain(pattern(1200 * 1024, 41))},
      {"c/big.img", false, content(),
       sparse(100 * mib, {{4096, 16384}, {100 * mib - 4096, 4096}}, 51)},
      {"d/e/new.txt", false, content(), plain(pattern(5000, 61))},
      {"f/two.txt", true, plain(pattern(2000, 71)), plain(pattern(2100, 81))},
  };

  // The tree before the recorded run: the day's snapshots of the earlier
  // versions, made by a run, snapshots of other days beside them, and a
  // temporary file that a run long gone left; the sources hold the new
  // versions.
  void prepare(bool small = false) {
    if (small) {
      sources.erase(std::remove_if(sources.begin(), sources.end(),
                                   [](const source& s) { return s.now.size > 64 * 1024; }),
                    sources.end());
      ASSERT_LE(sources.size(), static_cast<size_t>(smallrunfiles));
    }
    std::string lines;
    for (const source& s : sources) {
      lines += (src / s.name).string() + "\n";
      if (s.earlier)
        put(src / s.name, s.before, 90);
    }
    list(lines);
    result first = run();
    ASSERT_EQ(first.status, 0) << first.err;
    date = first.date;
    for (const source& s : sources)
      ASSERT_EQ(fs::exists(snap(src / s.name, date)), s.earlier) << s.name;
    const fs::path kept = snap(src / "b/kept.txt", "20000101");
    fs::create_directories(kept.parent_path());
    writefile(kept, "kept from another day");
    const fs::path other = snap(src / "c/other.txt", "20000101");
    fs::create_directories(other.parent_path());
    writefile(other, "another day's snapshot");
    writefile(snap(src / sources[0].name, date).parent_path() / tempfilename(999999999, 3),
              "left by a run long gone");
    for (const source& s : sources)
      put(src / s.name, s.now, 30);
    // The batches fall where this scenario needs them.
    if (!small) {
      long long bytes = 0;
      for (size_t i = 0; i < 3; ++i)
        bytes += sources[i].now.size;
      ASSERT_LT(bytes, batchbytes);
      ASSERT_GE(bytes + sources[3].now.size, batchbytes);
    }
    before = readtree(prog, &inodes);
    for (const auto& [path, v] : before.files) {
      if (!istemporary(path))
        others[path] = v->canon;
    }
    for (const source& s : sources) {
      const std::string name = rel(snap(src / s.name, date));
      others.erase(name);
      day[name] = {s.earlier ? before.files.at(name)->canon : std::string(),
                   makeversion(s.now)->canon};
    }
  }

  // What is wrong with a state a power cut may leave; empty when nothing.
  std::string wrongwith(const state& st) const {
    for (const auto& [path, v] : st.files) {
      auto d = day.find(path);
      if (d != day.end()) {
        if (v->canon != d->second.second && v->canon != d->second.first)
          return path + " is neither version whole (" + std::to_string(v->data.size) + " bytes)";
        continue;
      }
      auto o = others.find(path);
      if (o != others.end()) {
        if (v->canon != o->second)
          return path + " changed";
        continue;
      }
      if (!istemporary(path))
        return path + " should not be there";
    }
    for (const auto& [path, versions] : day) {
      if (!versions.first.empty() && !st.files.count(path))
        return "the earlier snapshot " + path + " is gone";
    }
    for (const auto& entry : others) {
      if (!st.files.count(entry.first))
        return entry.first + " is gone";
    }
    return "";
  }

  // What is wrong with the tree after a run that was to leave every snapshot
  // of the new versions and nothing else; empty when nothing.
  std::string wrongafterrun() const {
    std::map<std::string, long long> unused;
    const state now = readtree(prog, &unused);
    std::map<std::string, std::string> want = others;
    for (const auto& [path, versions] : day)
      want[path] = versions.second;
    for (const auto& [path, v] : now.files) {
      if (isrunlock(path))
        continue;
      auto w = want.find(path);
      if (w == want.end())
        return path + " is left besides the snapshots";
      if (v->canon != w->second)
        return path + " does not hold the new version whole";
    }
    for (const auto& entry : want) {
      if (!now.files.count(entry.first))
        return entry.first + " is missing";
    }
    return "";
  }

  std::string date;
  state before;
  std::map<std::string, long long> inodes;
  // The day's snapshot names: the earlier version ("" for none), the new one.
  std::map<std::string, std::pair<std::string, std::string>> day;
  // The other files of the tree, which no run may change.
  std::map<std::string, std::string> others;
};

class crashpoints : public crashstates, public ::testing::WithParamInterface<condition> {};

TEST_P(crashpoints, everystateholdswholesnapshots) {
  const condition& c = GetParam();
  prepare(c.small);
  if (HasFatalFailure())
    return;
  const auto outsidebefore = outside();
  const fs::path log = base / "scratch" / "record";
  result r = run(recorded(log, c));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.date, date) << "the run crossed midnight UTC";
  EXPECT_EQ(wrongafterrun(), "");

  const replay rp(prog, before, inodes, readrecord(log), istemporary);
  ASSERT_GT(rp.ops().size(), c.small ? 8u : 20u) << "the record holds too little of the run";
#ifdef KESTROW_LINUX
  if (c.small) {
    // No syncfs: each copy flushed before its link or rename, each folder
    // that changed after them, once.
    EXPECT_EQ(rp.barriers(), 0u);
    EXPECT_EQ(rp.fileflushes(), sources.size()) << "each copy flushed once";
    for (const auto& [folder, flushes] : rp.folderflushes())
      EXPECT_EQ(flushes, 1u) << folder << " flushed more than once";
    EXPECT_FALSE(rp.folderflushes().empty()) << "no folder was flushed";
  } else {
    EXPECT_EQ(rp.barriers(), 3u) << "two batches, then the flush of the last names";
  }
#else
  // No syncfs: each temporary file flushed before its rename (namedearly
  // below), and each folder that a batch changed after its renames, once.
  EXPECT_EQ(rp.barriers(), 0u);
  EXPECT_EQ(rp.fileflushes(), sources.size()) << "each copy flushed once";
  for (const auto& [folder, flushes] : rp.folderflushes())
    EXPECT_LE(flushes, 2u) << folder << " flushed more than once per batch";
#endif
  EXPECT_EQ(rp.durablerounds(), c.small ? 1u : 2u)
      << "each batch's names durable before the next batch's";
  EXPECT_EQ(rp.outside(), std::vector<std::string>());
  EXPECT_EQ(rp.namedearly(), std::vector<std::string>());
  EXPECT_EQ(rp.unflushednames(), 0u) << "names were changed after the last flush";
  // How each snapshot went in place: a new one held unnamed is linked to its
  // final name, one that replaces the day's earlier snapshot is renamed over
  // it; a copy named once complete is renamed.
  size_t linked = 0, renamed = 0;
  for (const op& o : rp.ops()) {
    if (o.kind == "link" && !istemporary(rp.pathof(o)))
      ++linked;
    if (o.kind == "rename") {
      op to = o;
      to.payload = o.payload.substr(o.payload.find('\0') + 1);
      renamed += !istemporary(rp.pathof(to));
    }
  }
  size_t fresh = 0;
  for (const source& s : sources)
    fresh += !s.earlier;
#ifdef KESTROW_LINUX
  const bool held = !c.notmpfile && c.nofile < 0;
#else
  const bool held = false;
#endif
  EXPECT_EQ(linked, held ? fresh : 0u) << "snapshots linked straight to their final names";
  EXPECT_EQ(renamed, held ? sources.size() - fresh : sources.size())
      << "snapshots renamed into place";

  std::set<std::string> seen;
  long long states = 0, nextruns = 0, wrong = 0;
  for (size_t k = 0; k < rp.points(); ++k) {
    std::string where = "before the first record";
    if (k > 0) {
      const op& o = rp.ops()[k - 1];
      std::string what = rp.pathof(o);
      if (o.kind == "write") {
        what = std::to_string(o.payload.size()) + " bytes";
      } else if (o.kind == "rename") {
        op to = o;
        to.payload = o.payload.substr(o.payload.find('\0') + 1);
        what = "to " + rp.pathof(to);
      }
      where = "after record " + std::to_string(k - 1) + " (" + o.kind + " " + what + ")";
    }
    for (const crashstate& cs : rp.statesafter(k)) {
      if (!seen.insert(cs.tree.digest()).second)
        continue;
      ++states;
      const std::string what = std::string(c.name) + ", power cut " + where + ", " + cs.how;
      std::string why = wrongwith(cs.tree);
      if (why.empty()) {
        writetree(cs.tree, prog);
        result next = run();
        ++nextruns;
        if (next.status != 0)
          why = "the next run ended with status " + std::to_string(next.status) + next.err;
        else
          why = wrongafterrun();
        if (why.empty() && outside() != outsidebefore)
          why = "something outside files/ changed";
      }
      if (!why.empty() && ++wrong <= 10)
        ADD_FAILURE() << what << ": " << why;
    }
  }
  EXPECT_EQ(wrong, 0) << "states a power cut may leave that lose a snapshot";
  EXPECT_EQ(outside(), outsidebefore) << "something outside files/ changed";
  figure("crash points", static_cast<long long>(rp.points()));
  figure("crash states", states);
  figure("runs after a power cut", nextruns);
}

INSTANTIATE_TEST_SUITE_P(
    conditions, crashpoints,
    ::testing::Values(condition{"unnamed temporary file", false, false},
                      condition{"named temporary file", true, false},
                      condition{"read and write", false, true},
                      condition{"unnamed temporary file named once complete, few descriptors",
                                false, false, 40},
                      condition{"small run, each copy and folder flushed", false, false, -1, true}),
    [](const ::testing::TestParamInfo<condition>& i) {
      return std::string(i.param.small         ? "smallrun"
                         : i.param.nofile >= 0 ? "fewdescriptors"
                         : i.param.notmpfile   ? "namedtemp"
                         : i.param.nocopyrange ? "readwrite"
                                               : "unnamedtemp");
    });

// A flush that fails costs its batch, and only that: those snapshots stay as
// they were, none of their temporary files is left, the other batch is put
// in place, and the status is 2. A failed flush of the names at the end
// leaves every snapshot in place, and still makes the status 2.
TEST_F(crashstates, failedflushcostsitsbatch) {
#ifndef KESTROW_LINUX
  GTEST_SKIP() << "the portable code flushes with fsync, a file's and a folder's, not in "
                  "batches by syncfs; the call-failure test (tests/fault/syscallfault_test.cpp) "
                  "fails each of its fsyncs in turn";
#endif
  prepare();
  if (HasFatalFailure())
    return;
  savetree("before");
  // Which syncfs of the run fails: the first batch's, the second's, or the
  // one of the names at the end.
  long long struck = 0, reported = 0;
  for (const long failing : {1, 2, 3}) {
    const std::string what = "syncfs " + std::to_string(failing) + " fails";
    restoretree("before");
    const fs::path log = base / "scratch" / ("failed-" + std::to_string(failing));
    result r = run(recorded(log, {"unnamed temporary file", false, false}, failing));
    const std::vector<op> ops = readrecord(log);
    const long long faults =
        std::count_if(ops.begin(), ops.end(), [](const op& o) { return o.kind == "fault"; });
    EXPECT_EQ(faults, 1) << what << ": the fault did not strike";
    struck += faults;
    EXPECT_EQ(r.status, 2) << what;
    reported += r.status == 2;
    // The first failure loses the first batch (the first four sources), the
    // second the last two, the third nothing.
    std::map<std::string, long long> unused;
    const state now = readtree(prog, &unused);
    for (size_t i = 0; i < sources.size(); ++i) {
      const std::string name = rel(snap(src / sources[i].name, date));
      const bool lost = failing == 1 ? i < 4 : failing == 2 ? i >= 4 : false;
      auto it = now.files.find(name);
      if (!lost) {
        ASSERT_NE(it, now.files.end()) << what << ": " << name;
        EXPECT_EQ(it->second->canon, day.at(name).second) << what << ": " << name;
      } else if (sources[i].earlier) {
        ASSERT_NE(it, now.files.end()) << what << ": the earlier " << name << " is gone";
        EXPECT_EQ(it->second->canon, day.at(name).first) << what << ": " << name;
      } else {
        EXPECT_EQ(it, now.files.end()) << what << ": " << name << " was put in place unflushed";
      }
    }
    EXPECT_EQ(temporaryfiles(), std::set<std::string>()) << what;
    result next = run();
    EXPECT_EQ(next.status, 0) << what << ", the next run: " << next.err;
    EXPECT_EQ(wrongafterrun(), "") << what << ", the next run";
  }
  EXPECT_GT(struck, 0) << "no flush was made to fail";
  figure("failed flushes", struck);
  figure("failed flushes reported with status 2", reported);
}

// Many small files: the batches are bounded by their count, each batch is
// flushed before any of its names is put in place, no more copies wait at
// once than a batch holds, and the names are flushed at the end.
TEST_F(crashtest, batchesofmanyfiles) {
  check(2 * static_cast<long>(batchfiles) + 345, -1, -1, batchfiles, "files in batches of many");
}

// Under an open-files limit that leaves room for 100 copies held open (the
// descriptors the run keeps for itself besides, snapshot.h), a batch holds
// 100: more files than the limit allows open are all copied, in batches of
// 100, each flushed before its names, status 0. Where only the soft limit
// is that low, the run raises it toward the hard one, and the same files
// make one batch.
TEST_F(crashtest, batchesboundedbythedescriptors) {
#ifndef KESTROW_LINUX
  GTEST_SKIP() << "the portable code names each copy once complete and holds none open";
#endif
  check(345, reserveddescriptors + 100, -1, 100, "files in batches bounded by 100 descriptors");
}

TEST_F(crashtest, softdescriptorlimitisraised) {
#ifndef KESTROW_LINUX
  GTEST_SKIP() << "the portable code names each copy once complete and holds none open";
#endif
  struct rlimit rl;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < 345 + reserveddescriptors)
    GTEST_SKIP() << "the hard open-files limit, " << rl.rlim_max << ", holds no batch of 345";
  check(345, -1, reserveddescriptors + 100, 345, "files in one batch under a raised soft limit");
}

// The model's file contents: writes over writes, holes and truncation, and
// one canonical text for the same bytes however they were written.
TEST(content, writesholesandtruncation) {
  struct step {
    long long offset;  // -1: truncate to length
    std::string data;
    long long length;
  };
  const struct {
    const char* name;
    std::vector<step> steps;
    std::string bytes;  // what the file then holds
  } cases[] = {
      {"one write", {{0, "abc", 0}}, "abc"},
      {"a write inside another", {{0, "abcdef", 0}, {2, "XY", 0}}, "abXYef"},
      {"a write over two", {{0, "ab", 0}, {4, "cd", 0}, {1, "WXYZ", 0}}, "aWXYZd"},
      {"a hole", {{3, "z", 0}}, std::string("\0\0\0z", 4)},
      {"cut short", {{0, "abcdef", 0}, {-1, "", 2}}, "ab"},
      {"grown by truncation", {{0, "ab", 0}, {-1, "", 4}}, std::string("ab\0\0", 4)},
      {"cut, then written past the end",
       {{0, "abcd", 0}, {-1, "", 1}, {3, "q", 0}},
       std::string("a\0\0q", 4)},
  };
  for (const auto& c : cases) {
    content got;
    for (const step& s : c.steps) {
      if (s.offset < 0)
        got.truncate(s.length);
      else
        got.write(s.offset, s.data);
    }
    content flat;
    flat.write(0, c.bytes);
    EXPECT_EQ(got.size, static_cast<long long>(c.bytes.size())) << c.name;
    EXPECT_EQ(got.canonical(), flat.canonical()) << c.name;
  }
  content a, b;
  a.write(0, "abcd");
  b.write(0, "abcE");
  EXPECT_NE(a.canonical(), b.canonical()) << "different bytes must not compare equal";
  content zeros;
  zeros.truncate(4);
  EXPECT_NE(zeros.canonical(), a.canonical()) << "a file of zeros is not the file";
}

}  // namespace
}  // namespace crash
