// The tests' knobs on the data copy (platform/posix/copyways.h): copyways.cpp
// here defines the hook that the program defines as "every way", so that a
// test can force one way and see which way a copy took.
#pragma once

#include "platform/posix/copyways.h"

// Limits the data copy to the given ways, so that a slower way can be
// exercised where a faster one works; a copy that none of them can make
// fails. Returns the previous set.
unsigned setcopyways(unsigned ways);

// The way the last data copy of this process that succeeded took; 0 before
// the first.
unsigned lastcopyway();
