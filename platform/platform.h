// The Win32 names the program is written against. On Windows they come from
// <windows.h>; everywhere else our own POSIX layer (platform/posix/) provides
// the same operations with the behaviour the program relies on.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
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
