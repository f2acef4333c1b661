// A snapshot that already holds its source's current content
// (unchanged.cpp): a second run on the same day keeps it as it is instead of
// copying the same bytes again.
#pragma once

#include "platform/platform.h"
#include "platform/posix/flavour.h"

#ifdef KESTROW_LINUX
#include <sys/stat.h>
#endif

// Whether the snapshot dst provably holds the current content of the file
// src, with its last-write time and permission bits, so that a copy would
// give the same snapshot; then *source is src's identity. False whenever
// that cannot be proven (no snapshot yet, a file system without birth times,
// any doubt): the snapshot is then copied as ever. Linux only; the portable
// POSIX code always answers false.
bool snapshotunchanged(const char* src, const char* dst, fileid* source);

#ifdef KESTROW_LINUX
// The rule itself, on the status of the source (src) and of the snapshot
// (dst, not followed if it is a link), each as statx read it, where the
// time stamps of their file system are truncated by at most granularity
// nanoseconds.
bool provedunchanged(const struct statx& src, const struct statx& dst, long long granularity);

// How far a time stamp of a file system of the statfs type fstype may lie
// behind the moment it stands for, in nanoseconds: the coarse clock's tick
// (coarsetick) on the file systems that keep nanosecond stamps from it, and
// 2 seconds (FAT's stamps) on every other.
long long stampgranularity(long long fstype, long long coarsetick);
#endif
