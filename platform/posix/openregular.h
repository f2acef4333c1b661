// The opener of regular files (openregular.cpp), which the snapshot copy and
// the list opener share.
#pragma once

#include <sys/stat.h>

// Opens path for reading if it is a regular file (or a link to one), with
// its status in *st; -1 with errno set otherwise. Nothing else is ever
// opened for reading, even when the name is swapped for a FIFO or a device
// at any moment (on Linux; elsewhere such an object may be opened without
// blocking, never read). The open does not wait for a lease that another
// process holds on the file: it fails with EWOULDBLOCK instead.
int openregular(const char* path, struct stat* st);
