// Skipping the byte-order mark that Notepad's "UTF-8 with BOM" (and other
// editors) put before the first line. Left in place, the three bytes would
// begin the first line's path, and that line would name nothing.
#include <cstring>

#include "util/util.h"

bool skipbom(FILE* in) {
  static const unsigned char bom[3] = {0xEF, 0xBB, 0xBF};
  // The common case, a list that begins with anything but the mark's first
  // byte, costs one byte read and put back (ungetc keeps one byte for sure).
  const int first = fgetc(in);
  if (first == EOF)
    return true;
  if (first != bom[0])
    return ungetc(first, in) != EOF;
  unsigned char rest[2];
  const size_t got = fread(rest, 1, sizeof rest, in);
  if (got == sizeof rest && memcmp(rest, bom + 1, sizeof rest) == 0)
    return true;
  // Not the mark: the first line begins at the start after all. The list is
  // a regular file, so it can be read from there again.
  return fseek(in, 0, SEEK_SET) == 0;
}
