// What the sources of the benchmark share. It runs the rows of a table
// (workloads.cpp), each a workload named as --only names it: the row's make
// builds the source tree and installs kestrow with its list (makefiles.cpp),
// the peers are the commands timed beside kestrow on it (peers.cpp), measure
// runs them all interleaved (measure.cpp, through runner.cpp) and report
// prints each row's table (report.cpp). kestrow_bench.cpp reads the options
// and walks the table.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

struct options {
  std::string kestrow = KESTROW_EXE;
  std::string floor = KESTROW_FLOOR_EXE;
  std::string safecopy = KESTROW_SAFECOPY_EXE;
  std::string candidate;  // another kestrow build, timed beside the first
  std::string dir;        // where the workloads are made; /var/tmp by default
  int runs = 7;
  std::vector<std::string> workloads;  // the rows to run; every row unless --only names some
  std::vector<long> sizes = {10000, 100000, 1000000};  // W4
  std::vector<long> w5sizes = {100000, 1000000};       // W5
  long bigmib = 512;                                   // W2's file size
  bool keep = false;
};

// runner.cpp: the processes the benchmark starts, and what it asks the
// system.

[[noreturn]] void die(const std::string& what);

// Quotes s for /bin/sh.
std::string shq(const std::string& s);

struct runresult {
  double seconds = 0;
  long maxrsskib = 0;
  int status = -1;
};

// Runs argv with the output discarded; wall time and the peak resident
// memory of the process and everything it waited for.
runresult runprocess(const std::vector<std::string>& argv);

// Runs a /bin/sh command with its output discarded; whether it exited 0.
bool runquiet(const std::string& command);

// The regular files under dir, at any depth.
long countfiles(const fs::path& dir);

// The name of the file system that holds p ("ext4", "xfs", ...), its magic
// number in hex when it is none of the known ones, "?" when it cannot be read.
std::string fsname(const fs::path& p);

// makefiles.cpp: the files of the source trees.

constexpr double recentage = 1800;    // half an hour back: in the last hour
constexpr double oldage = 2 * 86400;  // two days back

// Writes a file of size bytes, block after block, whose last write lies age
// seconds back.
void makefile(const fs::path& p, const std::string& block, size_t size, double age);

// Runs make(i) for i in [0, n) on every core.
void parallelfor(long n, const std::function<void(long)>& make);

// 4 KiB of text, the content of every small file.
std::string block4k();

// 1 MiB that repeats nothing shorter, the content of the big files.
std::string block1m();

// One workload: a source tree, kestrow installed with its list, and an output
// folder for the peers.
struct workload {
  std::string name, title;
  fs::path home;                   // the workload's own folder
  fs::path src;                    // what the tools read
  std::vector<std::string> lines;  // kestrow's list
  long expected = 0;               // files every tool must copy
  long files = 0;                  // files the tools look at
  bool clearbetweenruns = true;
  bool scanfloor = false;      // also time the bare find scan and the floor
  bool listed = false;         // the peers read the listed names, not a folder
  bool durable = false;        // also time the peers that flush what they wrote
  bool syncf = false;          // also time cp followed by sync -f of its output's file system
  bool safecopy = false;       // also time the least copier that survives a power cut
  bool firstrun = false;       // also time kestrow's first run, beside runs over the outputs
  bool archive = false;        // also time rsync -a
  std::string skipped;         // why the tree could not be made here; then it is not timed
  std::string versus;          // names the ratio to the row's "against": "kestrow on XFS / ..."
  std::function<void()> undo;  // what was made for the tree beyond home (a mount)
};

fs::path progdir(const workload& w, const std::string& which = "prog");

// Each peer writes a folder of its own: cp flattens, rsync mirrors.
fs::path outdir(const workload& w, const std::string& peer);

// Installs kestrow (and the candidate build, if any) in home with the list,
// and the same list NUL-separated for the peers.
void install(const options& o, workload& w);

// workloads.cpp: the table.

// What a row's make gets: the options, the run's folder that every tree goes
// in, the size to make the tree at, and for a row timed on another row's
// tree, that tree.
struct setup {
  const options& o;
  fs::path base;
  long n = 0;
  const workload* on = nullptr;
};

// One row of the table: a workload as --only names it. The rows run in the
// table's order. A row that is timed on another row's tree names that row
// in "on": the tree is made once, by that row's make, and removed only after
// the last row that needs it. A row whose kestrow time is set beside another
// row's names that row in "against".
struct row {
  std::string name;
  workload (*make)(const setup& s);  // the tree at size s.n, or for s.on, how this row times it
  std::string on;                    // the row whose tree this one is timed on, if any
  std::vector<long> (*sizes)(const options& o) = nullptr;  // one tree each; none: one tree
  std::string against;                                     // the row it is set beside, if any
  std::string (*heading)(const options& o) = nullptr;      // printed before its tables
};

const std::vector<row>& table();

// peers.cpp: kestrow and what it is timed against.

struct tool {
  std::string name;
  std::vector<std::string> argv;
  fs::path out;        // what it writes; cleared before each run
  long expectedfiles;  // what it must have written; -1 when it writes nothing
  std::vector<runresult> results;
  long peakkib = -1;   // peak resident memory by /usr/bin/time, when it could be measured
  bool fresh = false;  // its output is cleared before every run, also where the workload's is not
};

// kestrow first, then the candidate build and the peers that fit w.
std::vector<tool> toolsfor(const options& o, const workload& w);

// measure.cpp: the timed runs.

struct summary {
  std::string workload, title;
  long files;
  std::vector<tool> tools;
  bool wrongoutput = false;  // some run wrote the wrong number of files or failed
};

// The warm-up round, then o.runs rounds of every tool in turn, and each
// tool's peak memory from one more run.
summary measure(const options& o, const workload& w);

double median(std::vector<double> v);
double kestrowmedian(const summary& s);

// report.cpp: the tables on standard output.

void printheader(const options& o, const fs::path& base);
void printheading(const std::string& heading);
void printskipped(const workload& w);
void printsummary(const summary& s);
// kestrow's median on a row (mine) over its median on the row it is set
// beside (theirs).
void printversus(const std::string& versus, double mine, double theirs);
void printwrongoutput();

}  // namespace bench
