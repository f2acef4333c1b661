// The list that the run holds open (openlist.cpp), as the age test
// (lastwrite.cpp) must know it: the run's own handle on files.txt keeps the
// age test's unshared open from succeeding, and a list that names itself
// would otherwise count as held by someone else, and so as recent.
#pragma once

#include "platform/platform.h"

// Whether id is the identity of the list that openlist opened. False before
// a list is open, and when its identity could not be read.
bool isownlist(const fileid& id);
