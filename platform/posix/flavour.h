// Which POSIX code is built. KESTROW_LINUX is defined on Linux, where the
// layer uses what only Linux offers: syncfs for a batch of snapshots, the
// O_PATH opener, unnamed temporary files (O_TMPFILE), clones and in-kernel
// copies, the executable's path from /proc. Everywhere else the portable
// code runs: fsync for each file and folder, the stat-then-open opener,
// named temporary files from the start, read and write. Built with
// KESTROW_PORTABLE_POSIX (the CMake option of that name), Linux runs the
// portable code too, so that it is compiled and tested there. Every test of
// the Linux-only code in the layer asks this macro, never __linux__.
#pragma once

#if defined(__linux__) && !defined(KESTROW_PORTABLE_POSIX)
#define KESTROW_LINUX 1
#endif
