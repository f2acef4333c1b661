// Reading one line of the list. The line is counted first and then read in
// one block, so that its storage is allocated once at exactly its size with
// no limit on its length. The steps: count the line's bytes, allocate them,
// read them, verify that they are what was counted, and read again when the
// file changed in between.
#include <cstdlib>

#include "util/util.h"

namespace {

// How often a line is read again when the file changes under the reader.
constexpr int maxattempts = 4;

bool isterminator(int ch) {
  return ch == '\0' || ch == '\n' || ch == '\r';
}

// Counts the bytes from the stream's position to the first terminator or the
// end, reading the terminator too; *end gets it, or EOF at the end.
size_t countline(FILE* in, int* end) {
  size_t l = 0;
  int ch;
  while ((ch = fgetc(in)) != EOF && !isterminator(ch))
    ++l;
  *end = ch;
  return l;
}

// Completes a terminator end that was just read: a CR takes the LF of a CR LF
// with it, and any other byte after a CR begins the next line and is left to
// it. Returns the byte after a CR (the LF, EOF or the next line's first), else
// end itself.
int finishterminator(FILE* in, int end) {
  if (end != '\r')
    return end;
  const int ch = fgetc(in);
  if (ch != '\n' && ch != EOF)
    fseek(in, -1, SEEK_CUR);
  return ch;
}

// Whether the empty line counted at p (l bytes, ended by end) is the LF of a
// CR LF whose CR ended the previous line at a moment when the LF was not
// there yet (the file was being written): it is passed over, not read as an
// empty line. In a file that does not change, a line begins after a CR only
// when that CR stood alone, so this never happens there.
bool islfofcrlf(FILE* in, long p, size_t l, int end) {
  return l == 0 && end == '\n' && p > 0 && fseek(in, p - 1, SEEK_SET) == 0 && fgetc(in) == '\r';
}

// Reads the l bytes counted into buf and checks that they are what was
// counted: as many bytes, none of them a terminator, and the terminator end
// (or the end of the file) right after. A line that ended at a CR when
// counted and at the end of the file when read was cut short by a change in
// between, and taking it would leave that CR to make an empty line of its
// own. False when the file changed between the passes.
bool readcounted(FILE* in, char* buf, size_t l, int end) {
  if (fread(buf, 1, l, in) != l)
    return false;
  for (size_t i = 0; i < l; ++i) {
    if (isterminator(static_cast<unsigned char>(buf[i])))
      return false;
  }
  return fgetc(in) == end;
}

// What reading the line at a position came to.
enum class found {
  line,   // a line was read
  moved,  // the line begins further on: read again from there
  none,   // the list ends here
};

// Reads the line that begins at *p, with the stream standing there, and
// tries again (up to maxattempts) when the file changes under the reader.
// found::moved when the line turned out to begin further on: *p and the
// stream are moved there. found::none at the end of the list, on an error
// (a read error leaves the stream's error indicator set), or when the file
// kept changing: the list ends there rather than risk a torn line.
found readlineat(FILE* in, long* p, char** line) {
  for (int attempt = 0; attempt < maxattempts; ++attempt) {
    if (attempt > 0 && fseek(in, *p, SEEK_SET) != 0)
      return found::none;

    // Count. A read error ends the list: the caller finds it in ferror.
    int end;
    const size_t l = countline(in, &end);
    if (ferror(in))
      return found::none;
    if (islfofcrlf(in, *p, l, end)) {
      ++*p;
      return fseek(in, *p, SEEK_SET) == 0 ? found::moved : found::none;
    }

    // Allocate.
    char* buf = static_cast<char*>(malloc(l + 1));
    if (fseek(in, *p, SEEK_SET) != 0) {
      free(buf);
      return found::none;
    }
    if (!buf) {
      // A line too long to hold names no file: pass over it whole and go on
      // with the next one.
      int skipped;
      countline(in, &skipped);
      if (finishterminator(in, skipped) == EOF)
        return found::none;
      *p = ftell(in);
      return *p < 0 ? found::none : found::moved;
    }

    // Read and verify; retry when the file changed. A read that failed is
    // no change: what it left in buf or took for the end is not the line.
    const bool whole = readcounted(in, buf, l, end);
    if (ferror(in)) {
      free(buf);
      return found::none;
    }
    if (!whole) {
      free(buf);
      continue;
    }
    buf[l] = '\0';

    // An empty line that only the end of the file ends, or a lone CR at the
    // very end, is no line.
    if (finishterminator(in, end) == EOF && l == 0) {
      free(buf);
      return found::none;
    }
    *line = buf;
    return found::line;
  }
  return found::none;
}

}  // namespace

char* fgetline(FILE* in) {
  long p = ftell(in);
  if (p < 0)
    return nullptr;
  char* line = nullptr;
  found f;
  while ((f = readlineat(in, &p, &line)) == found::moved) {
  }
  return f == found::line ? line : nullptr;
}
