// The report on standard output: a heading for the run, then for each
// workload the median wall time of every tool, kestrow's time over each
// tool's, and the peak resident memory.
#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "bench/bench.h"

namespace bench {

void printheader(const options& o, const fs::path& base) {
  struct utsname u;
  uname(&u);
  printf("## kestrow benchmark\n\n");
  printf(
      "%u cores, %s %s, workloads on %s (%s), median of %d interleaved runs after a warm-up,\n"
      "warm cache, outputs removed and the disk synced before each run.\n",
      std::thread::hardware_concurrency(), u.sysname, u.release, o.dir.c_str(),
      fsname(base).c_str(), o.runs);
  fflush(stdout);
}

void printheading(const std::string& heading) {
  printf("\n### %s\n", heading.c_str());
}

void printskipped(const workload& w) {
  printf("\n### %s: skipped, %s\n", w.name.c_str(), w.skipped.c_str());
}

void printsummary(const summary& s) {
  printf("\n### %s: %s\n\n", s.workload.c_str(), s.title.c_str());
  printf(
      "| tool | median s | min s | max s | kestrow / tool | kestrow / tool, per round "
      "| us per file | peak RSS MiB |\n");
  printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
  std::vector<double> k;
  for (const runresult& r : s.tools[0].results)
    k.push_back(r.seconds);
  const double kmed = median(k);
  for (const tool& t : s.tools) {
    std::vector<double> secs;
    long upper = 0;
    for (const runresult& r : t.results) {
      secs.push_back(r.seconds);
      upper = std::max(upper, r.maxrsskib);
    }
    // Without /usr/bin/time, wait4's figure: an upper bound.
    char rss[32];
    if (t.peakkib >= 0)
      snprintf(rss, sizeof rss, "%.1f", t.peakkib / 1024.0);
    else
      snprintf(rss, sizeof rss, "<= %.1f", upper / 1024.0);
    const double med = median(secs);
    // Two ratios: of the medians, and the median of each round's ratio. The
    // runs of one round follow each other closely, so the second holds when
    // the machine's speed drifts between rounds.
    char ratio[32] = "", perround[32] = "";
    if (&t != &s.tools[0]) {
      std::vector<double> rounds;
      for (size_t i = 0; i < k.size() && i < secs.size(); ++i)
        rounds.push_back(k[i] / secs[i]);
      const double pr = median(rounds);
      snprintf(ratio, sizeof ratio, kmed / med < 0.1 ? "%.4f" : "%.2f", kmed / med);
      snprintf(perround, sizeof perround, pr < 0.1 ? "%.4f" : "%.2f", pr);
    }
    printf("| %s | %.3f | %.3f | %.3f | %s | %s | %.2f | %s |\n", t.name.c_str(), med,
           *std::min_element(secs.begin(), secs.end()), *std::max_element(secs.begin(), secs.end()),
           ratio, perround, med / static_cast<double>(s.files) * 1e6, rss);
  }
  fflush(stdout);
}

void printversus(const std::string& versus, double mine, double theirs) {
  printf("\n%s: %.4f (%.2f%%)\n", versus.c_str(), mine / theirs, 100 * mine / theirs);
}

void printwrongoutput() {
  printf("\nSome runs wrote the wrong number of files; see the messages above.\n");
}

}  // namespace bench
