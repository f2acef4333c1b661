// Opening the list. Windows opens no folder as a stream, and a pipe or a
// device needs a name of its own (\\.\...), so the plain open serves.
#include <cstdio>

#include "platform/platform.h"

FILE* openlist(const char* name) {
  return fopen(name, "rb");
}
