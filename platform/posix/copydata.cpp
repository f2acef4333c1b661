// Moving a file's data into a snapshot's temporary file, the cheapest way the
// file systems allow: a clone where source and temporary file share a file
// system that can share blocks (btrfs, XFS), so the copy costs no data at
// all; else copy_file_range, which keeps the data in the kernel (and lets a
// network file system copy on the server); else read and write through one
// buffer. The last two move only the data regions of the source, so a hole in
// a sparse file stays a hole in its snapshot; a clone shares the holes as it
// shares the data. Clones and in-kernel copies are Linux's; the portable code
// reads and writes. Whichever way it went, a copy is kept only when the file
// held still while it was read; one that met a writer is made again.
#include "platform/posix/copydata.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <limits>

#include "platform/posix/copyways.h"
#include "platform/posix/flavour.h"

#ifdef KESTROW_LINUX
#include <linux/fs.h>
#endif

namespace {

constexpr size_t bufsize = 1 << 20;

enum class outcome { done, failed, notsupported };

// Whether the copy of the file st describes asks where its holes are. A small
// file with all of its blocks allocated has none, and is copied as one data
// region without a map of its holes; one that shares the count with a few
// blocks of its own (an extended attribute, blocks reserved past its end) at
// worst gets its holes copied as zeros, its data the same. A larger file is
// always asked: a sparse image often has space reserved past its end, and
// there the few calls cost nothing next to the copy.
constexpr off_t smallfile = 1 << 20;

bool mayhaveholes(const struct stat& st) {
  return st.st_size > smallfile ||
         static_cast<long long>(st.st_blocks) * 512 < static_cast<long long>(st.st_size);
}

// Moves the data of in, as far as the size bytes it held when it was opened,
// to the same offsets in the empty file out, one data region at a time: the
// holes between them are skipped, and out is given its size at the end, so a
// hole at the end stays a hole too. Where the file system cannot tell holes
// from data (lseek refuses SEEK_DATA), all of it counts as data, and so it
// does when holes says the file has none. A file of one region then costs no
// lseek and no ftruncate: both descriptors start at 0, and the data that
// reaches the end gives out its size.
//
// move(len, &moved) moves up to len bytes from in's position to out's and
// adds to moved what it moved: fewer than len only at the end of in, when
// the file has shrunk since it was opened or holds less than its size says
// (a sysfs file says a page); the copy then ends there, unpadded. Nothing
// past size is read, so a file that keeps growing still gives a copy that
// ends, and every turn of the loop moves on past a region or stops.
template <typename Move>
outcome copyregions(int in, int out, off_t size, bool holes, Move move) {
  off_t pos = 0;
  off_t end = size;
  off_t at = 0;  // the end of what out holds, where its position stands
  while (pos < size) {
    off_t data = holes ? lseek(in, pos, SEEK_DATA) : pos;
    off_t hole = size;
    if (data < 0 && errno == ENXIO) {
      // No data after pos: a hole up to the end, or the file has shrunk.
      struct stat now;
      if (fstat(in, &now) != 0)
        return outcome::failed;
      end = std::min(end, now.st_size);
      break;
    }
    if (data < 0) {
      if (errno != EINVAL)
        return outcome::failed;
      data = pos;
      holes = false;
    } else if (holes) {
      if (data >= size)
        break;
      data = std::max(data, pos);
      hole = lseek(in, data, SEEK_HOLE);
      if (hole < 0)
        return outcome::failed;
      // A region that changed between the two calls is taken to the end.
      if (hole <= data || hole > size)
        hole = size;
    }
    // Asking for the holes moves in's position; out stands where it last
    // wrote.
    if ((holes || data != at) && lseek(in, data, SEEK_SET) < 0)
      return outcome::failed;
    if (data != at && lseek(out, data, SEEK_SET) < 0)
      return outcome::failed;
    off_t moved = 0;
    const outcome o = move(hole - data, &moved);
    if (o != outcome::done)
      return o;
    at = data + moved;
    if (moved < hole - data) {
      end = at;
      break;
    }
    pos = hole;
  }
  return end == at || ftruncate(out, end) == 0 ? outcome::done : outcome::failed;
}

// Starts the disk's write-out of out each time another writeoutstep bytes
// have gone into it (written counts them, kicked is where the last start
// was), so that on a large file the disk writes while the copy goes on, and
// the flush that makes a batch of snapshots durable (snapshot.cpp) finds
// little left to do. It only starts the writing and makes nothing durable.
// Smaller files are left to that flush, which writes them out together.
constexpr off_t writeoutstep = 8 << 20;

void startwriteout(int out, off_t written, off_t* kicked) {
#ifdef KESTROW_LINUX
  if (written - *kicked >= writeoutstep) {
    sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
    *kicked = written;
  }
#else
  (void)out, (void)written, (void)kicked;
#endif
}

#ifdef KESTROW_LINUX
// The errors with which a clone or an in-kernel copy says that it cannot be
// done for this pair of files (another file system, a file system without
// the feature, an old kernel), as opposed to failing while it was being done.
bool notsupported(int err) {
  return err == EOPNOTSUPP || err == ENOTTY || err == ENOSYS || err == EXDEV || err == EINVAL ||
         err == EBADF || err == ETXTBSY;
}

// The pairs of file systems (the source's device, the copy's) that refused a
// clone: ext4, tmpfs and any two file systems apart refuse every clone, so
// it is asked once per pair, not once per file. A few pairs are all a run
// meets; past the table's size a pair is simply asked again.
struct devpair {
  dev_t from, to;
};
devpair refused[16];
unsigned refusedpairs = 0;

bool clonerefused(dev_t from, dev_t to) {
  for (unsigned i = 0; i < refusedpairs; ++i) {
    if (refused[i].from == from && refused[i].to == to)
      return true;
  }
  return false;
}

// Whether a refusal speaks for the pair of file systems (no clones there,
// no clones between two file systems), and not for this file alone: EINVAL,
// EBADF and ETXTBSY can be a file's own (a range past a limit, a file open
// in a way that bars the clone).
bool refusedforpair(int err) {
  return err == EOPNOTSUPP || err == ENOTTY || err == ENOSYS || err == EXDEV;
}

outcome clonedata(int in, int out, const struct stat& st, dev_t outdev) {
  if (clonerefused(st.st_dev, outdev))
    return outcome::notsupported;
  if (ioctl(out, FICLONE, in) == 0)
    return outcome::done;
  if (!notsupported(errno))
    return outcome::failed;
  if (refusedforpair(errno) && refusedpairs < std::size(refused))
    refused[refusedpairs++] = {st.st_dev, outdev};
  return outcome::notsupported;
}

// Copies the data regions of in by copy_file_range. A kernel or file-system
// pair that cannot do it at all says so on the first call, before anything
// is copied; out then is still empty, for the next way to fill.
outcome rangedata(int in, int out, const struct stat& st, dev_t) {
  bool first = true;
  off_t written = 0, kicked = 0;
  return copyregions(in, out, st.st_size, mayhaveholes(st), [&](off_t len, off_t* moved) {
    while (*moved < len) {
      const size_t want = static_cast<size_t>(std::min<off_t>(len - *moved, writeoutstep));
      ssize_t n = copy_file_range(in, nullptr, out, nullptr, want, 0);
      if (n < 0) {
        if (errno == EINTR)
          continue;
        if (first && notsupported(errno))
          return outcome::notsupported;
        return outcome::failed;
      }
      if (n == 0) {
        // Nothing at all on the first call, though the file has data: some
        // file systems answer so instead of failing; read it instead.
        return first ? outcome::notsupported : outcome::done;
      }
      first = false;
      *moved += n;
      written += n;
      startwriteout(out, written, &kicked);
    }
    return outcome::done;
  });
}
#endif

bool writeall(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Copies the data regions of in through one buffer; a source of size 0 (a
// pseudo-file whose size is unknown until it is read) is read to its end.
outcome readwritedata(int in, int out, const struct stat& st, dev_t) {
  char* buf = static_cast<char*>(malloc(bufsize));
  if (!buf)
    return outcome::failed;
  off_t written = 0, kicked = 0;
  auto move = [&](off_t len, off_t* moved) {
    while (*moved < len) {
      const size_t want = static_cast<size_t>(std::min<off_t>(len - *moved, bufsize));
      ssize_t r = read(in, buf, want);
      if (r < 0) {
        if (errno == EINTR)
          continue;
        return outcome::failed;
      }
      if (r == 0)
        break;
      if (!writeall(out, buf, static_cast<size_t>(r)))
        return outcome::failed;
      *moved += r;
      written += r;
      startwriteout(out, written, &kicked);
    }
    return outcome::done;
  };
  off_t moved = 0;
  const outcome result = st.st_size > 0 ? copyregions(in, out, st.st_size, mayhaveholes(st), move)
                                        : move(std::numeric_limits<off_t>::max(), &moved);
  free(buf);
  return result;
}

}  // namespace

bool copydata(int in, const struct stat& st, int out, dev_t outdev) {
  struct attempt {
    unsigned way;
    outcome (*run)(int, int, const struct stat&, dev_t);
  };
  static const attempt attempts[] = {
#ifdef KESTROW_LINUX
      {copyway_clone, clonedata},
      {copyway_range, rangedata},
#endif
      {copyway_readwrite, readwritedata},
  };
  // A size of 0 is an empty file or a pseudo-file whose size is unknown
  // until it is read: only reading tells which.
  const unsigned ways = st.st_size > 0 ? allowedcopyways() : copyway_readwrite;
  for (const attempt& a : attempts) {
    if (!(ways & a.way))
      continue;
    outcome o = a.run(in, out, st, outdev);
    if (o == outcome::done) {
      copywayused(a.way);
      return true;
    }
    if (o == outcome::failed)
      return false;
  }
  return false;
}

namespace {

bool sametime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether two readings of a file's status carry the same times. A write
// moves the last-write time, and a truncation, a change of mode or links
// and a write that set the times back move the status-change time, which
// no one can set.
bool sametimes(const struct stat& a, const struct stat& b) {
  return sametime(a.st_mtim, b.st_mtim) && sametime(a.st_ctim, b.st_ctim);
}

bool unchanged(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && sametimes(a, b);
}

// A file that a writer was seen at may stand between two of its writes (a
// truncation done, the new data not yet written), and there a copy holds
// still for as long as it takes: an empty file copies in no time. So a copy
// made again counts only when the file is still as it was after a pause
// longer than such a gap. A file that no writer touched is not kept waiting.
constexpr long settlenanoseconds = 10 * 1000 * 1000;

void settle() {
  struct timespec left = {0, settlenanoseconds};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

bool copyheldstill(int in, struct stat* st, int out, dev_t outdev) {
  // The first reading with the times that *st has. The times of a change
  // are not always set with its size: Linux truncates a large file's data
  // first and moves its times after, so for a while the file reads as
  // shorter under its old times, and a copy made then holds still. Under
  // one set of times a file has one size, once its change is done.
  struct stat first = *st;
  for (int attempt = 1;; ++attempt) {
    if (!copydata(in, *st, out, outdev))
      return false;
    // Every way is checked, a clone too: it is atomic against one write,
    // but a rewrite is a truncation and many writes, and a clone can fall
    // between them.
    struct stat after;
    if (fstat(in, &after) != 0)
      return false;
    bool still = unchanged(*st, after) && first.st_size == after.st_size;
    if (still && attempt > 1) {
      settle();
      if (fstat(in, &after) != 0)
        return false;
      still = unchanged(*st, after);
    }
    if (still)
      return true;
    // The copy may hold old and new bytes side by side, or be cut short
    // where the file was truncated. The same descriptor is read again, so
    // that the snapshot is still of the file that was found.
    if (!sametimes(*st, after))
      first = after;
    *st = after;
    if (attempt == copyattempts) {
      errno = EBUSY;
      return false;
    }
    if (ftruncate(out, 0) != 0 || lseek(out, 0, SEEK_SET) != 0 || lseek(in, 0, SEEK_SET) != 0)
      return false;
  }
}

// A write past the file-size limit (RLIMIT_FSIZE) raises SIGXFSZ, whose
// default action ends the process: one file over the limit would end the run
// and leave every later file uncopied. Ignored, the signal is replaced by a
// write that fails with EFBIG, and only that snapshot fails. Done once, before
// the first copy, and only over the default action: a handler or an ignore
// that the process chose itself is kept, and the write fails with EFBIG just
// the same after a handler returns.
void ignorefilesizesignal() {
  static const bool once = [] {
    struct sigaction sa;
    if (sigaction(SIGXFSZ, nullptr, &sa) == 0 && !(sa.sa_flags & SA_SIGINFO) &&
        sa.sa_handler == SIG_DFL) {
      sa.sa_handler = SIG_IGN;
      sigaction(SIGXFSZ, &sa, nullptr);
    }
    return true;
  }();
  (void)once;
}
