// The lines of the list as the file functions take them, whatever encoding
// the list is in.
#include <cstdlib>

#include "util/util.h"

bool readlistline(FILE* in, listencoding encoding, char** name) {
  if (encoding == listencoding::bytes) {
    char* raw = fgetline(in);
    if (!raw)
      return false;
    *name = linetofsname(raw);
    return true;
  }
  bool invalid = false;
  char* raw = fgetline16(in, encoding == listencoding::utf16be, &invalid);
  if (!raw)
    return false;
  if (invalid) {
    free(raw);
    *name = nullptr;
    return true;
  }
  *name = utf16linetofsname(raw);
  return true;
}
