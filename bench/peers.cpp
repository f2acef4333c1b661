// kestrow and the tools a user would otherwise script for the same daily
// job: find | xargs cp, find | rsync, on some workloads the same two made
// durable, the bare find scan that any of them must pay, and the floor under
// every scan (floor.cpp: the folder read and one fstatat per entry).
#include "bench/bench.h"

namespace bench {

std::vector<tool> toolsfor(const options& o, const workload& w) {
  const std::string recent = "-type f -newermt '-86400 seconds'";
  const std::string scan =
      w.listed ? "find -files0-from " + shq((w.home / "list0").string()) + " -maxdepth 0 " + recent
               : "find " + shq(w.src.string()) + " -maxdepth 1 " + recent;
  std::vector<tool> tools;
  tools.push_back(
      {"kestrow", {(progdir(w) / "kestrow").string()}, progdir(w) / "files", w.expected, {}});
  if (!o.candidate.empty()) {
    const fs::path dir = progdir(w, "prog-candidate");
    tools.push_back(
        {"kestrow candidate", {(dir / "kestrow").string()}, dir / "files", w.expected, {}});
  }
  tools.push_back({"find + xargs cp",
                   {"/bin/sh", "-c",
                    scan + " -print0 | xargs -0 -r cp --preserve=timestamps -t " +
                        shq(outdir(w, "cp").string())},
                   outdir(w, "cp"),
                   w.expected,
                   {}});
  tools.push_back(
      {"find + rsync",
       {"/bin/sh", "-c",
        scan + " -print0 | rsync -t --from0 --files-from=- / " + shq(outdir(w, "rsync").string())},
       outdir(w, "rsync"),
       w.expected,
       {}});
  // The durable peers: like kestrow, they end only once what they wrote is
  // on stable storage, rsync with an fsync of every file, cp with a sync of
  // everything after it.
  if (w.durable) {
    tools.push_back({"find + xargs cp + sync",
                     {"/bin/sh", "-c",
                      scan + " -print0 | xargs -0 -r cp --preserve=timestamps -t " +
                          shq(outdir(w, "cp-sync").string()) + " && sync"},
                     outdir(w, "cp-sync"),
                     w.expected,
                     {}});
    tools.push_back({"find + rsync --fsync",
                     {"/bin/sh", "-c",
                      scan + " -print0 | rsync -t --fsync --from0 --files-from=- / " +
                          shq(outdir(w, "rsync-fsync").string())},
                     outdir(w, "rsync-fsync"),
                     w.expected,
                     {}});
  }
  if (w.scanfloor) {
    tools.push_back({"find (scan only)", {"/bin/sh", "-c", scan}, fs::path(), -1, {}});
    tools.push_back(
        {"floor (getdents64 + fstatat)", {o.floor, w.src.string()}, fs::path(), -1, {}});
  }
  return tools;
}

}  // namespace bench
