// The program's own answer to the data copy's hook (copyways.h): every way,
// the fastest that works first, and nothing kept of the way a copy took.
// This file defines exactly the symbols that the tests' definition of the
// hook defines, so that a test program that links its own never pulls this
// one from the library.
#include "platform/posix/copyways.h"

unsigned allowedcopyways() {
  return copyway_all;
}

void copywayused(unsigned) {}
