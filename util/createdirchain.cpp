#include "util/util.h"

void createdirchain(char* filename, char addlastslash) {
  // Each prefix ending before a separator is created in turn, shortest
  // first; one that exists or cannot be made is passed over.
  char* s = filename;
  for (; *s; ++s) {
    if (*s == PATH_SEP) {
      *s = '\0';
      CreateDirectoryA(filename, nullptr);
      *s = PATH_SEP;
    }
  }
  if (addlastslash && s != filename && s[-1] != PATH_SEP)
    CreateDirectoryA(filename, nullptr);
}
