// A snapshot that already holds its source's current content is kept: a
// second run on the same day would otherwise copy, flush and rename every
// recent file once more although nothing changed. It is kept only where
// that is proven. Size and last-write time alone prove nothing: a file can
// be rewritten to the same size and be given its old last-write time back
// (utimensat, touch -r), or be rewritten within the file system's time
// granularity, so that its times do not move.
//
// The rule (Linux): the day's snapshot dst is kept when
//   1. it is a regular file (statx without following a link), and not the
//      source itself (another inode), with the source's size, last-write
//      time to the nanosecond and permission bits (and no other mode bits,
//      which a copy never sets);
//   2. source and snapshot lie on one file system (one st_dev), so that the
//      times compared below come from one clock with one granularity (a
//      network file system stamps with its server's clock, and another file
//      system may keep coarser stamps);
//   3. that file system reports the snapshot's birth time (STATX_BTIME);
//      where it does not, the snapshot is copied as ever;
//   4. the source's status-change time lies before the snapshot's birth
//      time by more than the granularity g of the file system's stamps.
//
// Why that proves the snapshot holds the source's current content. A stamp
// is a reading of the clock taken as the change is made, truncated to the
// file system's granularity: it lies at or before its moment, and less than
// g before it. The snapshot's file was born as the copy's temporary file
// (tempfile.cpp), before the copy read the source's first byte; its birth
// time B is at or before that moment. Every later change of the source (a
// write, a truncation, a chmod, a utimensat that puts an old last-write time
// back, a rename onto its name) sets the source's status-change time, which
// no one can set by hand, to a stamp later than B - g. So a status-change
// time C with C + g < B says that the source has not changed since before
// the copy read its first byte: the copy read the content the source holds
// now, and the held-still check (copyheldstill in copydata.cpp) gave the
// snapshot the last-write time of the very version it copied. The copy was
// renamed into place only once complete and on stable storage
// (snapshot.cpp), so a snapshot with that birth time, size, last-write time
// and mode is that whole copy. Rule 2 makes B and C readings of one clock;
// the margin g covers stamps taken from a clock that only moves once a tick.
//
// The granularity: ext4, XFS, btrfs and tmpfs keep nanosecond stamps from
// the kernel's coarse clock (and, for a time that was just read, from the
// fine one, never earlier than the coarse), so one tick of that clock
// (clock_getres(CLOCK_REALTIME_COARSE)) is their g. ext4 and XFS keep a
// birth time only in their larger inode format, which is also the one with
// nanosecond stamps. Any other file system gets 2 seconds, the granularity
// of FAT's stamps, the coarsest in use.
//
// What defeats it: a clock set back between a copy and a later change of
// the source, which gives that change a stamp from before the copy (as it
// defeats every rule by time); writes through a shared memory mapping that
// move no time; and a swap of the path itself (a link on it pointed
// elsewhere, a folder of it renamed) to another file of the same size,
// last-write time to the nanosecond and mode that last changed before the
// snapshot was born, since the rule proves the file the path names now
// unchanged, not that it is the file that was copied. A snapshot that
// someone replaced by hand with a file of the source's size, last-write
// time and mode made after the source's last change (cp -p, touch -r) is
// taken for a copy: the snapshot tree is the runs' own, and such a file
// claims that time on purpose. It is copied over again once the source
// changes; a replacement that does not take the source's time over (a cp
// without -p) is copied over at once.
#include "platform/posix/unchanged.h"

#ifdef KESTROW_LINUX
#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <vector>

#include "platform/posix/longpath.h"

namespace {

// The file system types whose stamps are nanoseconds of the kernel's clock
// (linux/magic.h; the same number for ext2, ext3 and ext4).
constexpr long long ext4magic = 0xEF53;
constexpr long long xfsmagic = 0x58465342;
constexpr long long btrfsmagic = 0x9123683E;
constexpr long long tmpfsmagic = 0x01021994;

constexpr long long coarsestgranularity = 2000000000;  // FAT's 2 seconds
constexpr long long billion = 1000000000;

bool sametime(const struct statx_timestamp& a, const struct statx_timestamp& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether a + margin nanoseconds (0 <= margin < 2^62) lies before b.
bool beforeby(const struct statx_timestamp& a, long long margin, const struct statx_timestamp& b) {
  long long sec = margin / billion;
  long long nsec = static_cast<long long>(a.tv_nsec) + margin % billion;
  if (nsec >= billion) {
    nsec -= billion;
    ++sec;
  }
  if (a.tv_sec > INT64_MAX - sec)
    return false;
  sec += a.tv_sec;
  return sec < b.tv_sec || (sec == b.tv_sec && nsec < static_cast<long long>(b.tv_nsec));
}

// The tick of the coarse clock, read once.
long long coarsetick() {
  static const long long tick = [] {
    struct timespec res;
    if (clock_getres(CLOCK_REALTIME_COARSE, &res) != 0 || res.tv_sec < 0 || res.tv_sec > 1)
      return coarsestgranularity;
    return static_cast<long long>(res.tv_sec) * billion + res.tv_nsec;
  }();
  return tick;
}

// The granularity of the file system dev, asked once per file system of a
// run through path, a file on it.
long long granularityof(dev_t dev, int dirfd, const char* path) {
  struct known {
    dev_t dev;
    long long granularity;
  };
  static std::vector<known> filesystems;
  for (const known& k : filesystems) {
    if (k.dev == dev)
      return k.granularity;
  }
  // statfs has no *at form: the path is reached through /proc from the
  // folder reachpath opened, for a path too long to be taken whole.
  struct statfs fs;
  int r;
  if (dirfd == AT_FDCWD) {
    r = statfs(path, &fs);
  } else {
    const int fd = openat(dirfd, path, O_PATH | O_CLOEXEC);
    r = fd < 0 ? -1 : fstatfs(fd, &fs);
    if (fd >= 0)
      close(fd);
  }
  // A file system that cannot be asked gets the coarsest granularity, and
  // is asked again next time.
  if (r != 0)
    return coarsestgranularity;
  const long long g = stampgranularity(static_cast<long long>(fs.f_type), coarsetick());
  filesystems.push_back({dev, g});
  return g;
}

bool statxpath(const char* path, int flags, unsigned mask, struct statx* st, atpath* at) {
  return reachpath(path, at) && statx(at->fd, at->rest, flags, mask, st) == 0;
}

}  // namespace

long long stampgranularity(long long fstype, long long tick) {
  switch (fstype) {
    case ext4magic:
    case xfsmagic:
    case btrfsmagic:
    case tmpfsmagic:
      return tick > 0 && tick <= coarsestgranularity ? tick : coarsestgranularity;
    default:
      return coarsestgranularity;
  }
}

bool provedunchanged(const struct statx& src, const struct statx& dst, long long granularity) {
  constexpr unsigned need =
      STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;
  if ((src.stx_mask & need) != need ||
      (dst.stx_mask & (need | STATX_BTIME)) != (need | STATX_BTIME))
    return false;
  if (!S_ISREG(src.stx_mode) || !S_ISREG(dst.stx_mode))
    return false;
  if (src.stx_dev_major != dst.stx_dev_major || src.stx_dev_minor != dst.stx_dev_minor)
    return false;
  if (src.stx_ino == dst.stx_ino)
    return false;
  if (src.stx_size != dst.stx_size || !sametime(src.stx_mtime, dst.stx_mtime))
    return false;
  if ((dst.stx_mode & 07777) != (src.stx_mode & 0777))
    return false;
  if (granularity < 0 || granularity > coarsestgranularity)
    granularity = coarsestgranularity;
  return beforeby(src.stx_ctime, granularity, dst.stx_btime);
}

// Two statx calls: the snapshot's first, since on the first run of a day
// there is none and that one call is all the rule costs; then the source's,
// by its path, following a link as the copy's open does. Neither opens
// anything, so a FIFO or device put at either name is never opened. The
// source is not opened either: the rule needs its status alone, and what it
// proves holds for the file the path names at that call, as a copy made
// then would. The file system's type costs one statfs per file system.
bool snapshotunchanged(const char* src, const char* dst, fileid* source) {
  struct statx d, s;
  atpath at;
  if (!statxpath(dst, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &d, &at))
    return false;
  if (!(d.stx_mask & STATX_BTIME) || !S_ISREG(d.stx_mode))
    return false;
  const dev_t dev = makedev(d.stx_dev_major, d.stx_dev_minor);
  const long long granularity = granularityof(dev, at.fd, at.rest);
  atpath sat;
  if (!statxpath(src, 0, STATX_BASIC_STATS, &s, &sat) || !provedunchanged(s, d, granularity))
    return false;
  source->volume = static_cast<uint64_t>(dev);
  source->index = static_cast<uint64_t>(s.stx_ino);
  return true;
}
#else
bool snapshotunchanged(const char*, const char*, fileid*) {
  return false;
}
#endif
