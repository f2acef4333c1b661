// A list file for the tests of the line reader, on both platforms.
#pragma once

#include <cstdio>
#include <string>

#include "platform/platform.h"

// Writes bytes to a fresh temporary file and opens it as the run opens the
// list ("rb"), standing at its start; null when none could be made.
inline FILE* listof(const std::string& bytes) {
#ifdef _WIN32
  // The Windows C runtime's tmpfile() names its files by a counter of its own
  // in the drive's root, where test programs running side by side collide. A
  // name made unique by the system, and deleted on close ("D"), serves
  // instead.
  char dir[MAX_PATH + 1], name[MAX_PATH + 1];
  FILE* f = GetTempPathA(sizeof dir, dir) && GetTempFileNameA(dir, "kst", 0, name)
                ? fopen(name, "w+bD")
                : nullptr;
#else
  FILE* f = tmpfile();
#endif
  if (!f)
    return nullptr;
  fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  return f;
}
