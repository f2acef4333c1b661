// Reading one line of the list. The line is counted first and then read in
// one block, so that its storage is allocated once at exactly its size with
// no limit on its length.
#include <cstdlib>

#include "util/util.h"

namespace {

// How often a line is read again when the file changes under the reader.
constexpr int maxattempts = 4;

}  // namespace

char* fgetline(FILE* in) {
  long p = ftell(in);
  if (p < 0)
    return nullptr;

  unsigned char tc[256] = {};
  tc[0] = tc[static_cast<unsigned char>('\n')] = tc[static_cast<unsigned char>('\r')] = 1;

  for (int attempt = 0; attempt < maxattempts; ++attempt) {
    if (attempt > 0 && fseek(in, p, SEEK_SET) != 0)
      return nullptr;

    // Counting pass: the bytes before the first terminator or the end.
    size_t l = 0;
    int ch;
    while ((ch = fgetc(in)) != EOF && !tc[ch])
      ++l;
    const int counted = ch;

    // An LF just after a CR is the second half of a CR LF whose CR ended the
    // previous line at a moment when the LF was not there yet (the file was
    // being written): it is passed over, not read as an empty line. In a file
    // that does not change, a line begins after a CR only when that CR stood
    // alone, so this never happens there.
    if (l == 0 && ch == '\n' && p > 0 && fseek(in, p - 1, SEEK_SET) == 0 && fgetc(in) == '\r') {
      ++p;
      if (fseek(in, p, SEEK_SET) != 0)
        return nullptr;
      attempt = -1;
      continue;
    }

    char* ret = static_cast<char*>(malloc(l + 1));
    if (fseek(in, p, SEEK_SET) != 0) {
      free(ret);
      return nullptr;
    }
    if (!ret) {
      // A line too long to hold names no file: pass over it whole and go on
      // with the next one.
      while ((ch = fgetc(in)) != EOF && !tc[ch]) {
      }
      if (ch == '\r' && (ch = fgetc(in)) != '\n' && ch != EOF)
        fseek(in, -1, SEEK_CUR);
      if (ch == EOF)
        return nullptr;
      p = ftell(in);
      if (p < 0)
        return nullptr;
      attempt = -1;
      continue;
    }

    // The block must be what was counted: as many bytes, none of them a
    // terminator, and a terminator (or the end) right after. Anything else
    // means the file changed between the passes, and the line is read again.
    bool whole = fread(ret, 1, l, in) == l;
    for (size_t i = 0; whole && i < l; ++i) {
      if (tc[static_cast<unsigned char>(ret[i])])
        whole = false;
    }
    // The terminator must be the one counted: a line that ended at a CR
    // when counted and at the end of the file when read was cut short by a
    // change in between, and taking it would leave that CR to make an empty
    // line of its own.
    ch = whole ? fgetc(in) : 0;
    if (!whole || ch != counted) {
      free(ret);
      continue;
    }
    ret[l] = '\0';

    // A lone CR ends the line by itself; the byte after it begins the next.
    if (ch == '\r') {
      ch = fgetc(in);
      if (ch != '\n' && ch != EOF)
        fseek(in, -1, SEEK_CUR);
    }
    if (l == 0 && ch == EOF) {
      free(ret);
      return nullptr;
    }
    return ret;
  }
  // The file kept changing: the list ends here rather than risk a torn line.
  return nullptr;
}
