// The data copy's hook (platform/posix/copyways.h) as the POSIX tests define
// it, in place of the program's (platform/posix/copyways.cpp): the same two
// symbols, so that the linker takes these and never the library's.
#include "tests/posix/copyways.h"

namespace {

unsigned allowed = copyway_all;
unsigned used = 0;

}  // namespace

unsigned allowedcopyways() {
  return allowed;
}

void copywayused(unsigned way) {
  used = way;
}

unsigned setcopyways(unsigned ways) {
  const unsigned before = allowed;
  allowed = ways & copyway_all;
  return before;
}

unsigned lastcopyway() {
  return used;
}
