// The Win32 names the program is written against. On Windows they come from
// <windows.h> (through platform/win32/win32.h); everywhere else our own POSIX
// layer (platform/posix/) provides the same operations with the behaviour the
// program relies on.
#pragma once

#include <cstdio>

#ifdef _WIN32
#include "platform/win32/win32.h"
#else
#include "platform/posix/win32.h"
#endif

// The separator the program writes into paths it builds.
#ifdef _WIN32
constexpr char PATH_SEP = '\\';
#else
constexpr char PATH_SEP = '/';
#endif

// True for a character that separates path components on this platform
// (Win32 also accepts the forward slash).
inline bool ispathsep(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

// Opens the list file for reading as bytes ("rb"). Null when it cannot be
// opened or is no regular file (or link to one): a folder, a FIFO, a device
// or a socket is refused without blocking and without being read.
FILE* openlist(const char* name);

// Copies src over dst: an existing dst is replaced only by a complete copy,
// and stays as it was when the copy fails. Keeps the source's last-write
// time. FALSE when dst was not written.
BOOL copyover(const char* src, const char* dst);
