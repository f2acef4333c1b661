// The data copy's hook (platform/posix/copyways.h) as the POSIX tests define
// it, in place of the program's (platform/posix/copyways.cpp): the same two
// symbols, so that the linker takes these and never the library's.
#include "tests/posix/copyways.h"

#include <utility>

namespace {

unsigned allowed = copyway_all;
unsigned used = 0;
unsigned copies = 0;
std::function<void()> atstart, atend;

}  // namespace

// Asked once by every data copy of a source with a size, before its first
// byte.
unsigned allowedcopyways() {
  if (atstart)
    atstart();
  return allowed;
}

void copywayused(unsigned way) {
  used = way;
  ++copies;
  if (atend)
    atend();
}

unsigned setcopyways(unsigned ways) {
  const unsigned before = allowed;
  allowed = ways & copyway_all;
  return before;
}

unsigned lastcopyway() {
  return used;
}

unsigned copiesmade() {
  return copies;
}

std::function<void()> setcopystart(std::function<void()> f) {
  std::swap(atstart, f);
  return f;
}

std::function<void()> setcopyend(std::function<void()> f) {
  std::swap(atend, f);
  return f;
}
