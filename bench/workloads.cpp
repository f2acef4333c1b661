// The table of workloads: each row's make builds its source tree in the
// run's folder and installs kestrow with its list. Adding a workload is one
// row and its make.
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>

#include "bench/bench.h"

namespace bench {

namespace {

// W1 is this many files; W5 at this size is named W5 alone.
constexpr long w1size = 100000;

// W1, W4 and W5: one folder of n files of 4 KiB, every (1/share)th of them
// recent (none when share is 0), and one list line DIR/*.
workload onefolder(const options& o, const fs::path& base, const std::string& name, long n,
                   long share) {
  workload w;
  w.name = name;
  w.home = base / name;
  w.src = w.home / "src";
  w.files = n;
  w.scanfloor = true;
  fs::create_directories(w.src);
  const std::string block = block4k();
  parallelfor(n, [&](long i) {
    char file[32];
    snprintf(file, sizeof file, "f%07ld.dat", i);
    const bool recent = share > 0 && i % share == 0;
    makefile(w.src / file, block, block.size(), recent ? recentage : oldage);
  });
  w.expected = share > 0 ? (n + share - 1) / share : 0;
  w.lines = {(w.src / "*").string()};
  install(o, w);
  return w;
}

// W2: four recent files of bigmib MiB each, one list line each.
workload bigfiles(const options& o, const fs::path& base, const std::string& name) {
  workload w;
  w.name = name;
  w.home = base / name;
  w.src = w.home / "src";
  w.files = 4;
  w.listed = true;
  fs::create_directories(w.src);
  const std::string block = block1m();
  parallelfor(4, [&](long i) {
    const fs::path p = w.src / ("big" + std::to_string(i) + ".bin");
    makefile(p, block, static_cast<size_t>(o.bigmib) << 20, recentage);
  });
  for (int i = 0; i < 4; ++i)
    w.lines.push_back((w.src / ("big" + std::to_string(i) + ".bin")).string());
  w.expected = 4;
  install(o, w);
  return w;
}

// A sparse XFS image, loop-mounted at base/xfs; empty when that cannot be
// done here (not root, no xfsprogs, no loop devices).
fs::path mountxfs(const fs::path& base, long gib, std::string* why) {
  if (geteuid() != 0) {
    *why = "needs root to mount an image";
    return fs::path();
  }
  const fs::path image = base / "xfs.img", mnt = base / "xfs";
  fs::create_directories(mnt);
  if (!runquiet("truncate -s " + std::to_string(gib) + "G " + shq(image.string()))) {
    *why = "cannot make the image file";
  } else if (!runquiet("PATH=$PATH:/usr/sbin:/sbin mkfs.xfs -q -m reflink=1 " +
                       shq(image.string()))) {
    *why = "mkfs.xfs failed (is xfsprogs installed?)";
  } else if (!runquiet("mount -o loop " + shq(image.string()) + " " + shq(mnt.string()))) {
    *why = "the image cannot be loop-mounted here";
  } else {
    return mnt;
  }
  fs::remove(image);
  return fs::path();
}

workload w1(const setup& s) {
  workload w = onefolder(s.o, s.base, "W1", w1size, 100);
  w.title = "100,000 files of 4 KiB in one folder, 1% written in the last hour; list line DIR/*";
  w.durable = true;
  return w;
}

// W1's tree, timed again without clearing the outputs, so that every run
// after the warm-up finds the snapshots of the run before it. Beside it in
// the same rounds: kestrow's first run (its snapshot tree cleared before
// each run), and rsync -a over its own output.
workload w1again(const setup& s) {
  workload w = *s.on;
  w.name = "W1again";
  w.title = "W1 run a second time the same day, over the first run's output";
  w.clearbetweenruns = false;
  w.scanfloor = false;
  w.firstrun = true;
  w.archive = true;
  const fs::path first = progdir(w, "prog-first");
  fs::create_directories(first);
  for (const char* f : {"kestrow", "files.txt"})
    fs::copy_file(progdir(w) / f, first / f, fs::copy_options::overwrite_existing);
  return w;
}

// W1's shape at a fifth of its size, beside cp made durable for its own
// file system alone and the least copier that survives a power cut.
workload w1small(const setup& s) {
  workload w = onefolder(s.o, s.base, "W1small", 20000, 100);
  w.title = "20,000 files of 4 KiB in one folder, 1% written in the last hour; list line DIR/*";
  w.syncf = true;
  w.safecopy = true;
  return w;
}

// Every file of the folder is recent: what a snapshot costs, beside the
// same copies made durable by cp and sync -f and by the least copier that
// survives a power cut.
workload s10k(const setup& s) {
  workload w = onefolder(s.o, s.base, "S10k", 10000, 1);
  w.title = "10,000 files of 4 KiB in one folder, all written in the last hour; list line DIR/*";
  w.syncf = true;
  w.safecopy = true;
  return w;
}

workload w5(const setup& s) {
  workload w = onefolder(s.o, s.base, s.n == w1size ? "W5" : "W5-" + std::to_string(s.n), s.n, 0);
  w.title = "W1 with no recent file at all, " + std::to_string(s.n) + " files";
  return w;
}

// W3 and P100k: n list lines, each naming one file of 4 KiB in one of 100
// folders, every (1/share)th of them recent (none when share is 0).
workload listedfiles(const options& o, const fs::path& base, const std::string& name, long n,
                     long share) {
  workload w;
  w.name = name;
  w.home = base / name;
  w.src = w.home / "src";
  w.files = n;
  w.listed = true;
  for (int d = 0; d < 100; ++d) {
    char folder[16];
    snprintf(folder, sizeof folder, "d%02d", d);
    fs::create_directories(w.src / folder);
  }
  const std::string block = block4k();
  std::vector<std::string> lines(static_cast<size_t>(w.files));
  parallelfor(w.files, [&](long i) {
    char rel[32];
    snprintf(rel, sizeof rel, "d%02ld/f%05ld.dat", i % 100, i);
    const bool recent = share > 0 && i % share == 0;
    makefile(w.src / rel, block, block.size(), recent ? recentage : oldage);
    lines[static_cast<size_t>(i)] = (w.src / rel).string();
  });
  w.lines = lines;
  w.expected = share > 0 ? (n + share - 1) / share : 0;
  install(o, w);
  return w;
}

workload w3(const setup& s) {
  workload w = listedfiles(s.o, s.base, "W3", 10000, 2);
  w.title = "10,000 list lines, each one file in one of 100 folders, half recent";
  return w;
}

// A long list with nothing to copy: what kestrow pays a line, beside the
// floor of one fstatat a line.
workload p100k(const setup& s) {
  workload w = listedfiles(s.o, s.base, "P100k", 100000, 0);
  w.title = "100,000 list lines, each one old file in one of 100 folders, none recent";
  w.scanfloor = true;
  return w;
}

workload w2(const setup& s) {
  workload w = bigfiles(s.o, s.base, "W2");
  w.title = "four recent files of " + std::to_string(s.o.bigmib) + " MiB, one line each, on " +
            fsname(s.base);
  w.durable = true;
  return w;
}

// W2's files on an XFS image of three times their size, where a snapshot
// can share the blocks of its source.
workload w2xfs(const setup& s) {
  std::string why;
  const fs::path mnt = mountxfs(s.base, 4 * s.o.bigmib * 3 / 1024 + 2, &why);
  if (mnt.empty()) {
    workload w;
    w.name = "W2xfs";
    w.skipped = why;
    return w;
  }
  workload w = bigfiles(s.o, mnt, "W2xfs");
  w.title = "W2 on a loop-mounted XFS with reflink";
  w.versus = "kestrow on XFS / kestrow on " + fsname(s.base);
  const fs::path image = s.base / "xfs.img";
  w.undo = [mnt, image] {
    if (umount2(mnt.c_str(), 0) != 0)
      fprintf(stderr, "could not unmount %s\n", mnt.c_str());
    fs::remove(image);
  };
  return w;
}

workload w4(const setup& s) {
  workload w = onefolder(s.o, s.base, "W4-" + std::to_string(s.n), s.n, 100);
  w.title = std::to_string(s.n) + " files, 1% recent";
  return w;
}

std::vector<long> w4sizes(const options& o) {
  return o.sizes;
}

std::vector<long> w5sizes(const options& o) {
  return o.w5sizes;
}

std::string w4heading(const options& o) {
  return "W4: W1 at " + std::to_string(o.sizes.size()) + " sizes, to show how the cost grows";
}

}  // namespace

const std::vector<row>& table() {
  // Each row: name, make, on, sizes, against, heading.
  static const std::vector<row> rows = {
      {"W1", w1, "", nullptr, "", nullptr},              // 100,000 files, 1% recent
      {"W1again", w1again, "W1", nullptr, "", nullptr},  // W1 over its own output
      {"W1small", w1small, "", nullptr, "", nullptr},    // W1 at 20,000 files
      {"S10k", s10k, "", nullptr, "", nullptr},          // 10,000 files, all recent
      {"W5", w5, "", w5sizes, "", nullptr},              // W1 with nothing recent
      {"W3", w3, "", nullptr, "", nullptr},              // 10,000 list lines
      {"P100k", p100k, "", nullptr, "", nullptr},        // 100,000 list lines, none recent
      {"W2", w2, "", nullptr, "", nullptr},              // four big files
      {"W2xfs", w2xfs, "", nullptr, "W2", nullptr},      // W2 on XFS, beside W2
      {"W4", w4, "", w4sizes, "", w4heading},            // W1 at several sizes
  };
  return rows;
}

}  // namespace bench
