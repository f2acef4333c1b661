// The tests' knobs on the data copy (platform/posix/copyways.h): copyways.cpp
// here defines the hook that the program defines as "every way", so that a
// test can force one way, see which way a copy took, count the copies and
// act at the start and the end of each, where a writer would strike.
#pragma once

#include <functional>

#include "platform/posix/copyways.h"

// Limits the data copy to the given ways, so that a slower way can be
// exercised where a faster one works; a copy that none of them can make
// fails. Returns the previous set.
unsigned setcopyways(unsigned ways);

// The way the last data copy of this process that succeeded took; 0 before
// the first.
unsigned lastcopyway();

// The data copies of this process that succeeded.
unsigned copiesmade();

// Called when a data copy of a source with a size starts (after the source's
// status was read, before its first byte is), and when a data copy ends
// (after its last byte, before it is checked); empty to call nothing. Each
// returns the function it replaces.
std::function<void()> setcopystart(std::function<void()> f);
std::function<void()> setcopyend(std::function<void()> f);
