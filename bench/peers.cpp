// kestrow and the tools a user would otherwise script for the same daily
// job: find | xargs cp, find | rsync, on some workloads the same made
// durable, the least copier that survives a power cut (safecopy.cpp), the
// bare find scan that any of them must pay, and the floor under every scan
// (floor.cpp: the folder read and one fstatat per entry, or one fstatat per
// line of the list).
#include "bench/bench.h"

namespace bench {

std::vector<tool> toolsfor(const options& o, const workload& w) {
  const std::string recent = "-type f -newermt '-86400 seconds'";
  const std::string scan =
      w.listed ? "find -files0-from " + shq((w.home / "list0").string()) + " -maxdepth 0 " + recent
               : "find " + shq(w.src.string()) + " -maxdepth 1 " + recent;
  const auto cpto = [&](const std::string& peer) {
    return scan + " -print0 | xargs -0 -r cp --preserve=timestamps -t " +
           shq(outdir(w, peer).string());
  };
  std::vector<tool> tools;
  tools.push_back(
      {"kestrow", {(progdir(w) / "kestrow").string()}, progdir(w) / "files", w.expected, {}});
  // The same build in a folder of its own, whose snapshot tree is cleared
  // before each of its runs: its first run of the day, timed in the same
  // rounds as the runs over the outputs.
  if (w.firstrun) {
    const fs::path dir = progdir(w, "prog-first");
    tools.push_back(
        {"kestrow, first run", {(dir / "kestrow").string()}, dir / "files", w.expected, {}});
    tools.back().fresh = true;
  }
  if (!o.candidate.empty()) {
    const fs::path dir = progdir(w, "prog-candidate");
    tools.push_back(
        {"kestrow candidate", {(dir / "kestrow").string()}, dir / "files", w.expected, {}});
  }
  tools.push_back(
      {"find + xargs cp", {"/bin/sh", "-c", cpto("cp")}, outdir(w, "cp"), w.expected, {}});
  tools.push_back(
      {"find + rsync",
       {"/bin/sh", "-c",
        scan + " -print0 | rsync -t --from0 --files-from=- / " + shq(outdir(w, "rsync").string())},
       outdir(w, "rsync"),
       w.expected,
       {}});
  // Over its own output, rsync -a skips every file whose size and time match.
  if (w.archive) {
    tools.push_back({"find + rsync -a",
                     {"/bin/sh", "-c",
                      scan + " -print0 | rsync -a --from0 --files-from=- / " +
                          shq(outdir(w, "rsync-a").string())},
                     outdir(w, "rsync-a"),
                     w.expected,
                     {}});
  }
  // The durable peers: like kestrow, they end only once what they wrote is
  // on stable storage, rsync with an fsync of every file, cp with a sync of
  // everything after it.
  if (w.durable) {
    tools.push_back({"find + xargs cp + sync",
                     {"/bin/sh", "-c", cpto("cp-sync") + " && sync"},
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
  // cp made durable with one syncfs of the output's file system alone, so
  // that it pays for no other file system's dirty pages.
  if (w.syncf) {
    tools.push_back(
        {"find + xargs cp + sync -f",
         {"/bin/sh", "-c", cpto("cp-syncf") + " && sync -f " + shq(outdir(w, "cp-syncf").string())},
         outdir(w, "cp-syncf"),
         w.expected,
         {}});
  }
  // It reads the folder itself, as kestrow does; for a list, find picks the
  // recent files for it.
  if (w.safecopy) {
    const fs::path out = outdir(w, "safecopy");
    tools.push_back(
        {"safe copier (O_TMPFILE, 2 syncfs)",
         w.listed ? std::vector<std::string>{"/bin/sh", "-c",
                                             scan + " -print0 | " + shq(o.safecopy) + " " +
                                                 shq(out.string())}
                  : std::vector<std::string>{o.safecopy, "--recent", w.src.string(), out.string()},
         out,
         w.expected,
         {}});
  }
  if (w.scanfloor) {
    tools.push_back({"find (scan only)", {"/bin/sh", "-c", scan}, fs::path(), -1, {}});
    if (w.listed)
      tools.push_back({"floor (fstatat per line)",
                       {o.floor, "--list", (progdir(w) / "files.txt").string()},
                       fs::path(),
                       -1,
                       {}});
    else
      tools.push_back(
          {"floor (getdents64 + fstatat)", {o.floor, w.src.string()}, fs::path(), -1, {}});
  }
  return tools;
}

}  // namespace bench
