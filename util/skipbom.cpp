// Telling the list's encoding by its start, and skipping the byte-order mark
// that says it. Notepad's "UTF-8 with BOM" (and other editors) put EF BB BF
// before the first line; left in place, the three bytes would begin the
// first line's path, and that line would name nothing. Its "Unicode" and
// "Unicode big endian" put FF FE and FE FF before UTF-16 text, which read as
// bytes would end a line at every NUL byte.
#include <cstring>

#include "util/util.h"

bool skiplistmark(FILE* in, listencoding* encoding) {
  *encoding = listencoding::bytes;
  // The common case, a list that begins with no mark's first byte, costs one
  // byte read and put back (ungetc keeps one byte for sure).
  const int first = fgetc(in);
  if (first == EOF)
    return true;
  if (first == 0xFF || first == 0xFE) {
    const int second = fgetc(in);
    if (first == 0xFF && second == 0xFE) {
      *encoding = listencoding::utf16le;
      return true;
    }
    if (first == 0xFE && second == 0xFF) {
      *encoding = listencoding::utf16be;
      return true;
    }
    // Not a mark: the first line begins at the start after all. The list is
    // a regular file, so it can be read from there again.
    return fseek(in, 0, SEEK_SET) == 0;
  }
  if (first != 0xEF)
    return ungetc(first, in) != EOF;
  static const unsigned char rest8[2] = {0xBB, 0xBF};
  unsigned char rest[2];
  const size_t got = fread(rest, 1, sizeof rest, in);
  if (got == sizeof rest && memcmp(rest, rest8, sizeof rest) == 0)
    return true;
  return fseek(in, 0, SEEK_SET) == 0;
}

bool skipbom(FILE* in) {
  listencoding encoding;
  if (!skiplistmark(in, &encoding))
    return false;
  // A UTF-16 mark is no UTF-8 mark: it is left to be read with the list.
  return encoding == listencoding::bytes || fseek(in, 0, SEEK_SET) == 0;
}
