// A file's identity from its status (fileid.cpp).
#pragma once

#include <sys/stat.h>

#include "platform/platform.h"

fileid fileidof(const struct stat& st);
