// Snapshots that survive a power cut. A snapshot's final name must never
// point at data that is not yet on stable storage: a file given a new name
// before its data was written out can come back empty or short under that
// name after a power cut (ext4 forces out the data of a file renamed over an
// existing one, but most snapshots are new names), and an empty file with a
// dated name looks like a real version. A flush per file would cost a device
// flush per snapshot, so on Linux snapshots are put in place in batches:
// each copy is staged complete in an unnamed file beside its snapshot, held
// open; once a batch is full, one syncfs of the file system it lies on makes
// all of its data durable, and only then is each copy linked to its final
// name. A snapshot that replaces the day's earlier one is given a temporary
// name and renamed over it instead, so that its name is never absent. A
// batch's names are made durable by the next batch's syncfs, and the last
// batch's by one more syncfs before the run ends (commitsnapshots).
//
// The copies held open cost a descriptor each, so the run raises its soft
// open-files limit toward the hard one and bounds a batch by the descriptors
// it has, less those that the search and the run need besides. Where too
// few are left, or the file system has no unnamed files, each copy is given
// a temporary name and closed as soon as it is complete, and renamed into
// place after the batch's flush.
//
// Other POSIX systems have no syncfs: there each temporary file is flushed
// (fsync) once it is written, and after the renames each folder that
// changed; the renames still wait for their batch, so that each folder is
// flushed once per batch, not once per snapshot.
//
// Whenever the power fails, each snapshot name holds the whole earlier
// version or the whole new one; the temporary files it may leave are swept
// by the next run that copies into their folder (sweep.cpp).
#include "platform/posix/snapshot.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/flavour.h"
#include "platform/posix/folderof.h"
#include "platform/posix/lasterror.h"
#include "platform/posix/longpath.h"
#include "platform/posix/tempfile.h"
#include "platform/posix/unchanged.h"

namespace {

std::vector<tempcopy> batch;
long long batchsize = 0;
// Whether a batch was put in place before the end of the run, and whether
// such a batch lost a copy.
bool earlierbatch = false;
bool earlierbatchlost = false;

// Opens folder for a flush (syncfs, fsync); -1 with errno set when it
// cannot be.
int openfolder(const std::string& folder) {
  atpath at;
  if (!reachpath(folder.c_str(), &at))
    return -1;
  return openat(at.fd, at.rest, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The folder above folder; "." and "/" have none.
bool parentof(std::string* folder) {
  if (*folder == "." || *folder == "/")
    return false;
  *folder = folderof(folder->c_str());
  return true;
}

bool flushfolder(const std::string& folder) {
  const int fd = openfolder(folder);
  const bool ok = fd >= 0 && fsync(fd) == 0;
  if (!ok)
    setlasterrorfromerrno(errno, nullptr);
  if (fd >= 0)
    close(fd);
  return ok;
}

// Puts each copy of the batch, its data flushed already, in place, and
// then flushes each folder that changed: a snapshot's own folder and those
// above it, where the folders made for it went.
bool putinplaceandflushfolders() {
  bool ok = true;
  std::set<std::string> changed;
  for (tempcopy& c : batch) {
    if (!putinplace(&c)) {
      ok = false;
      continue;
    }
    std::string folder = c.folder;
    while (changed.insert(folder).second && parentof(&folder)) {
    }
  }
  for (const std::string& folder : changed) {
    if (!flushfolder(folder))
      ok = false;
  }
  return ok;
}

// The folders of the snapshots that the run kept as they were
// (unchanged.cpp), each with the folders above it. A kept snapshot's data
// was on stable storage before its name was made, but that name may not be
// yet: a run killed after putting its last batch in place and before that
// batch's last flush leaves names that a power cut can still take. So
// before the run ends each of these folders is flushed: an fsync of a
// folder whose names are durable already costs little, and it flushes the
// run's own folders alone, where a syncfs would also wait for what other
// programs left unwritten on the same file system.
std::set<std::string> keptfolders;

void keepsnapshot(const char* dst) {
  std::string folder = dst;
  while (parentof(&folder) && keptfolders.insert(folder).second) {
  }
}

bool keptnamesdurable() {
  bool ok = true;
  for (const std::string& folder : keptfolders) {
    if (!flushfolder(folder))
      ok = false;
  }
  keptfolders.clear();
  return ok;
}

#ifdef KESTROW_LINUX
// The batch's syncfs makes the copies' data durable.
constexpr bool fsynceachcopy = false;

// A file system that the run's snapshots lie on, with a descriptor of a folder
// on it for syncfs, opened with the run's first copy onto it and kept to the
// end. syncfs reports the write-back errors that happened since its
// descriptor was opened (and an earlier one that no one has seen yet), so a
// descriptor opened only for the flush could miss an error that struck the
// batch's data while it was being written out.
struct filesystem {
  dev_t dev;
  int fd;
  bool staged;   // copies on it wait in the batch
  bool flushed;  // the batch's syncfs of it succeeded
  bool renamed;  // names were put in place since its last syncfs
};
std::vector<filesystem> filesystems;

filesystem* knownfilesystem(dev_t dev) {
  for (filesystem& f : filesystems) {
    if (f.dev == dev)
      return &f;
  }
  return nullptr;
}

// The file system of a staged copy, opened when it is the first copy on it;
// null when no folder descriptor is to be had.
filesystem* filesystemof(const tempcopy& c) {
  if (filesystem* f = knownfilesystem(c.dev))
    return f;
  const int fd = openfolder(c.folder);
  if (fd < 0)
    return nullptr;
  filesystems.push_back({c.dev, fd, false, false, false});
  return &filesystems.back();
}

// One syncfs of each file system that holds copies of the batch, then the
// renames onto the file systems whose flush succeeded. A failed flush may
// have left any of its data unwritten: those copies are discarded, and
// their snapshots stay as they were.
bool publishbatch() {
  for (filesystem& f : filesystems) {
    if (!f.staged)
      continue;
    f.staged = false;
    f.flushed = syncfs(f.fd) == 0;
    if (f.flushed)
      f.renamed = false;
    else
      setlasterrorfromerrno(errno, nullptr);
  }
  bool ok = true;
  for (tempcopy& c : batch) {
    filesystem* f = knownfilesystem(c.dev);
    if (!f || !f->flushed) {
      discardtemp(&c);
      ok = false;
    } else if (putinplace(&c)) {
      f->renamed = true;
    } else {
      ok = false;
    }
  }
  return ok;
}

// A run whose copies all fit in one small batch, held open (a first batch
// put in place at the end of the run): each copy's data is flushed by an
// fdatasync of its own, and then, once it is in place, each folder that
// changed by an fsync. That costs a flush per file and per folder, but only
// of the run's own data and names: a syncfs must also write out whatever
// other programs left unwritten on the same file system, which can take
// seconds while another program writes (README, "Performance"). A copy
// whose flush failed is discarded, as a batch whose syncfs failed.
bool smallrun() {
  if (earlierbatch || batch.empty() || batch.size() > smallrunfiles)
    return false;
  for (const tempcopy& c : batch) {
    if (c.fd < 0)
      return false;
  }
  return true;
}

bool publishsmallrun() {
  bool ok = true;
  std::vector<tempcopy> flushed;
  for (tempcopy& c : batch) {
    if (fdatasync(c.fd) == 0) {
      flushed.push_back(std::move(c));
      continue;
    }
    setlasterrorfromerrno(errno, nullptr);
    discardtemp(&c);
    ok = false;
  }
  batch = std::move(flushed);
  for (filesystem& f : filesystems)
    f.staged = false;
  return putinplaceandflushfolders() && ok;
}

// The last batch's names, and the folders made for them, durable.
bool namesdurable() {
  bool ok = true;
  for (const filesystem& f : filesystems) {
    if (f.renamed && syncfs(f.fd) != 0) {
      setlasterrorfromerrno(errno, nullptr);
      ok = false;
    }
    close(f.fd);
  }
  filesystems.clear();
  return ok;
}
#else
constexpr bool fsynceachcopy = true;

// The copies were flushed as they were written: each is renamed into place,
// and each folder that changed is flushed.
bool publishbatch() {
  return putinplaceandflushfolders();
}

bool namesdurable() {
  return true;
}
#endif

#ifdef KESTROW_LINUX
// How many copies a batch may hold open, unnamed: the soft open-files limit,
// raised toward the hard one as far as a full batch needs, less the
// descriptors the run keeps besides (reserveddescriptors, snapshot.h).
// Where that leaves fewer than holdatleast, none: each copy is named and
// closed once complete, and a batch is bounded by its count alone.
constexpr rlim_t reserved = static_cast<rlim_t>(reserveddescriptors);
constexpr rlim_t holdatleast = 16;

unsigned holdlimit() {
  static const unsigned limit = [] {
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
      return 0u;
    const rlim_t want = batchfiles + reserved;
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < want) {
      struct rlimit raised = rl;
      raised.rlim_cur = rl.rlim_max == RLIM_INFINITY ? want : std::min(rl.rlim_max, want);
      // Refused, the batch makes do with the descriptors the run has.
      if (raised.rlim_cur > rl.rlim_cur && setrlimit(RLIMIT_NOFILE, &raised) == 0)
        rl = raised;
    }
    const rlim_t have = rl.rlim_cur == RLIM_INFINITY ? want : rl.rlim_cur;
    if (have < reserved + holdatleast)
      return 0u;
    return static_cast<unsigned>(std::min<rlim_t>(have - reserved, batchfiles));
  }();
  return limit;
}
#else
unsigned holdlimit() {
  return 0;
}
#endif

// The copies of the batch held open.
unsigned heldopen = 0;

void endbatch() {
  batch.clear();
  batchsize = 0;
  heldopen = 0;
}

}  // namespace

BOOL stagesnapshot(const char* src, const char* dst, fileid* source) {
  // A snapshot that provably holds the source's current content is kept as
  // it is: nothing is staged for it, and only its names are made durable at
  // the end of the run.
  if (snapshotunchanged(src, dst, source)) {
    keepsnapshot(dst);
    return TRUE;
  }
  tempcopy c;
  const unsigned hold = holdlimit();
  if (!copytotemp(src, dst, fsynceachcopy, heldopen < hold, &c))
    return FALSE;
  *source = c.source;
#ifdef KESTROW_LINUX
  filesystem* f = filesystemof(c);
  if (!f) {
    const int err = errno;
    discardtemp(&c);
    setlasterrorfromerrno(err, nullptr);
    return FALSE;
  }
  f->staged = true;
#endif
  if (c.fd >= 0)
    ++heldopen;
  batchsize += c.size;
  batch.push_back(std::move(c));
  if (batch.size() >= batchfiles || batchsize >= batchbytes || (hold > 0 && heldopen >= hold)) {
    if (!publishbatch())
      earlierbatchlost = true;
    endbatch();
    earlierbatch = true;
  }
  return TRUE;
}

BOOL commitsnapshots() {
#ifdef KESTROW_LINUX
  bool ok = (smallrun() ? publishsmallrun() : publishbatch()) && !earlierbatchlost;
#else
  bool ok = publishbatch() && !earlierbatchlost;
#endif
  earlierbatch = false;
  endbatch();
  releasefolders();
  earlierbatchlost = false;
  if (!namesdurable())
    ok = false;
  if (!keptnamesdurable())
    ok = false;
  return ok ? TRUE : FALSE;
}
