// A read-only stream over bytes in memory, for tests of the list's reader that
// need what no file on a disk gives on demand: reads that fail from a chosen
// offset on, a start that cannot be read again, or a size that changes at a
// chosen read or seek. Made with glibc's fopencookie, so it exists only there.
#pragma once

#ifdef __GLIBC__
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

struct memstream {
  std::string bytes;  // what the stream holds
  // Reads from this offset on fail with EIO, and none reads past it; -1 for
  // never.
  long failat = -1;
  // Every seek fails with ESPIPE, as on a pipe.
  bool seekable = true;
  // The size at the n-th read or seek (counted from 0 in ops); the stream
  // then ends there, over the same bytes. Unset: the size of bytes.
  std::function<size_t(long)> sizeat;

  long pos = 0;
  long ops = 0;   // reads and seeks made
  int seeks = 0;  // of them, seeks
};

namespace memstreamio {

// The size the stream has at the operation being made, which counts it.
inline long sizenow(memstream* m) {
  const long op = m->ops++;
  return static_cast<long>(m->sizeat ? std::min(m->sizeat(op), m->bytes.size()) : m->bytes.size());
}

inline ssize_t read(void* c, char* buf, size_t n) {
  memstream* m = static_cast<memstream*>(c);
  long end = sizenow(m);
  if (m->failat >= 0) {
    if (m->pos >= m->failat) {
      errno = EIO;
      return -1;
    }
    end = std::min(end, m->failat);
  }
  if (m->pos >= end)
    return 0;
  const size_t k = std::min(n, static_cast<size_t>(end - m->pos));
  memcpy(buf, m->bytes.data() + m->pos, k);
  m->pos += static_cast<long>(k);
  return static_cast<ssize_t>(k);
}

inline int seek(void* c, off64_t* off, int whence) {
  memstream* m = static_cast<memstream*>(c);
  const long size = sizenow(m);
  ++m->seeks;
  if (!m->seekable) {
    errno = ESPIPE;
    return -1;
  }
  const long to = whence == SEEK_SET   ? static_cast<long>(*off)
                  : whence == SEEK_CUR ? m->pos + static_cast<long>(*off)
                                       : size + static_cast<long>(*off);
  if (to < 0) {
    errno = EINVAL;
    return -1;
  }
  m->pos = to;
  *off = to;
  return 0;
}

}  // namespace memstreamio

// A stream that reads from *m, which must outlive it; null when none could
// be made.
inline FILE* openmemstream(memstream* m) {
  cookie_io_functions_t io = {memstreamio::read, nullptr, memstreamio::seek, nullptr};
  return fopencookie(m, "rb", io);
}
#endif
