// kestrow against the tools a user would otherwise script for the same daily
// job (peers.cpp), on the workloads of a table (workloads.cpp). Builds each
// workload in a temporary folder, runs the tools interleaved (a warm-up
// round, then A B C A B C ...), and prints for each workload the median wall
// time, kestrow's time over each peer's, and the peak resident memory
// (report.cpp). Every run's output is counted, so a tool that copies too
// little or too much is reported instead of being timed (measure.cpp).
//
// Linux only: it uses wait4 for the peak memory of each run, and, as root,
// a loop-mounted XFS image for the clone workload.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include "bench/bench.h"

namespace bench {

namespace {

[[noreturn]] void usage() {
  std::string names;
  for (const row& r : table())
    names += " " + r.name;
  fprintf(stderr,
          "usage: kestrow_bench [--kestrow PATH] [--candidate PATH] [--dir DIR] [--runs N]\n"
          "                     [--only W1,W2,...] [--sizes N,N,...] [--w5-sizes N,N,...]\n"
          "                     [--big-mib N] [--keep]\n"
          "workloads:%s\n",
          names.c_str());
  exit(2);
}

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t comma = s.find(',', pos);
    if (comma == std::string::npos)
      comma = s.size();
    if (comma > pos)
      out.push_back(s.substr(pos, comma - pos));
    pos = comma + 1;
  }
  return out;
}

bool wanted(const options& o, const std::string& w) {
  return std::find(o.workloads.begin(), o.workloads.end(), w) != o.workloads.end();
}

const row& rownamed(const std::string& name) {
  for (const row& r : table()) {
    if (r.name == name)
      return r;
  }
  die("no workload " + name + " in the table");
}

// Removes what was made for a tree (unless --keep asks to leave the files).
void release(const options& o, const workload& tree) {
  if (!o.keep && !tree.home.empty())
    fs::remove_all(tree.home);
  if (tree.undo)
    tree.undo();
}

// Runs the wanted rows in the table's order; whether some run wrote the
// wrong output. A tree is made by the row that owns it, or by the first
// wanted row timed on it, and released after the last wanted row that needs
// it, so that at most the trees still needed take disk space.
bool runtable(const options& o, const fs::path& base) {
  bool wrongoutput = false;
  std::map<std::pair<std::string, long>, workload> trees;  // by owning row and size
  std::map<std::string, double> kestrowtime;               // kestrow's median, by row
  const std::vector<row>& rows = table();
  for (size_t i = 0; i < rows.size(); ++i) {
    const row& r = rows[i];
    if (!wanted(o, r.name))
      continue;
    const row& owner = r.on.empty() ? r : rownamed(r.on);
    bool neededlater = false;
    for (size_t j = i + 1; j < rows.size(); ++j)
      neededlater = neededlater || (wanted(o, rows[j].name) && rows[j].on == owner.name);
    if (r.heading)
      printheading(r.heading(o));
    const std::vector<long> sizes = owner.sizes ? owner.sizes(o) : std::vector<long>{0};
    for (long n : sizes) {
      const auto key = std::make_pair(owner.name, n);
      auto it = trees.find(key);
      if (it == trees.end())
        it = trees.emplace(key, owner.make({o, base, n, nullptr})).first;
      const workload& tree = it->second;
      const workload w = &owner == &r ? tree : r.make({o, base, n, &tree});
      if (!w.skipped.empty()) {
        printskipped(w);
      } else {
        const summary s = measure(o, w);
        printsummary(s);
        wrongoutput = wrongoutput || s.wrongoutput;
        kestrowtime[r.name] = kestrowmedian(s);
        if (!r.against.empty() && kestrowtime.count(r.against) && kestrowtime[r.against] > 0)
          printversus(w.versus + " for " + r.against, kestrowtime[r.name], kestrowtime[r.against]);
      }
      if (!neededlater) {
        release(o, tree);
        trees.erase(it);
      }
    }
  }
  return wrongoutput;
}

}  // namespace

}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  options o;
  for (const row& r : table())
    o.workloads.push_back(r.name);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc)
        usage();
      return argv[++i];
    };
    if (a == "--kestrow") {
      o.kestrow = value();
    } else if (a == "--candidate") {
      o.candidate = fs::absolute(value()).string();
    } else if (a == "--dir") {
      o.dir = value();
    } else if (a == "--runs") {
      o.runs = std::max(1, atoi(value().c_str()));
    } else if (a == "--only") {
      o.workloads = split(value());
    } else if (a == "--sizes") {
      o.sizes.clear();
      for (const std::string& n : split(value()))
        o.sizes.push_back(atol(n.c_str()));
    } else if (a == "--w5-sizes") {
      o.w5sizes.clear();
      for (const std::string& n : split(value()))
        o.w5sizes.push_back(atol(n.c_str()));
    } else if (a == "--big-mib") {
      o.bigmib = std::max(1L, atol(value().c_str()));
    } else if (a == "--keep") {
      o.keep = true;
    } else {
      usage();
    }
  }
  o.kestrow = fs::absolute(o.kestrow).string();
  if (!fs::exists(o.kestrow))
    die("no kestrow at " + o.kestrow);
  if (!fs::exists(o.floor))
    die("no floor program at " + o.floor);
  if (!fs::exists(o.safecopy))
    die("no safe copier at " + o.safecopy);
  for (const char* peer : {"find", "xargs", "cp", "rsync", "sync"}) {
    if (!runquiet(std::string("command -v ") + peer))
      die(std::string(peer) + " is not installed");
  }
  if (o.dir.empty())
    o.dir = fs::exists("/var/tmp") ? "/var/tmp" : fs::temp_directory_path().string();
  std::string tmpl = (fs::path(o.dir) / "kestrow-bench-XXXXXX").string();
  if (!mkdtemp(&tmpl[0]))
    die("cannot make a folder in " + o.dir);
  const fs::path base = fs::absolute(tmpl);

  printheader(o, base);
  const bool wrongoutput = runtable(o, base);
  if (!o.keep)
    fs::remove_all(base);
  if (wrongoutput) {
    printwrongoutput();
    return 1;
  }
  return 0;
}
