// The timed runs: every tool of a workload in turn, round after round, each
// run's output counted, so that a tool that copies too little or too much is
// reported instead of being timed.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "bench/bench.h"

namespace bench {

static void clearoutput(const tool& t) {
  if (t.out.empty())
    return;
  fs::remove_all(t.out);
  fs::create_directories(t.out);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double kestrowmedian(const summary& s) {
  std::vector<double> v;
  for (const runresult& r : s.tools[0].results)
    v.push_back(r.seconds);
  return median(v);
}

// Outputs are cleared (and the disk synced) before each run, outside the
// timing, unless the workload times runs over the previous run's output
// and the tool is not one that must start afresh each time.
summary measure(const options& o, const workload& w) {
  summary s{w.name, w.title, w.files, toolsfor(o, w)};
  for (int round = -1; round < o.runs; ++round) {
    for (tool& t : s.tools) {
      if (w.clearbetweenruns || t.fresh || round == -1)
        clearoutput(t);
      sync();
      runresult r = runprocess(t.argv);
      if (t.expectedfiles >= 0) {
        const long got = countfiles(t.out);
        if (got != t.expectedfiles || r.status != 0) {
          fprintf(stderr, "%s, %s: wrote %ld files (want %ld), exit status %d\n", w.name.c_str(),
                  t.name.c_str(), got, t.expectedfiles, r.status);
          s.wrongoutput = true;
        }
      } else if (r.status != 0) {
        // A scan that failed has not paid for the whole folder.
        fprintf(stderr, "%s, %s: exit status %d\n", w.name.c_str(), t.name.c_str(), r.status);
        s.wrongoutput = true;
      }
      if (round >= 0)
        t.results.push_back(r);
    }
    fprintf(stderr, "%s: round %d of %d done\n", w.name.c_str(), round + 1, o.runs);
  }
  // The peak memory, from one more run of each under /usr/bin/time. wait4
  // alone would also count the benchmark's own pages, which the forked child
  // holds until it execs the tool.
  const fs::path report = w.home / "peak-kib";
  for (tool& t : s.tools) {
    if (w.clearbetweenruns || t.fresh)
      clearoutput(t);
    std::vector<std::string> argv = {"/usr/bin/time", "-f", "%M", "-o", report.string()};
    argv.insert(argv.end(), t.argv.begin(), t.argv.end());
    if (access(argv[0].c_str(), X_OK) == 0 && runprocess(argv).status == 0) {
      std::ifstream in(report);
      in >> t.peakkib;
    }
    clearoutput(t);
  }
  fs::remove(report);
  return s;
}

}  // namespace bench
