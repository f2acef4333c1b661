// Reading one line of the list. The line is read once, byte by byte from the
// stream's buffer, so that a line costs no system call of its own: the
// stream reads the file a buffer at a time, and nothing asks where it stands
// or moves it. The line's storage is allocated once at exactly its size, with
// no limit on its length.
//
// The list may change while it is read (an editor saving it, a script
// rewriting it). A line that its terminator ends was read whole: the bytes up
// to the terminator are the line, whichever read of the file brought them.
// Only the end of the file can cut a line short, when the file shrank under
// the reader: so the list ends at the first end of the file the reader meets,
// and a last line that the end of the file ends is read once more from its
// start, to see that the file still holds it and still ends right after it,
// before it is taken. That check is the one seek a list costs.
#include <cstdlib>
#include <cstring>

#include "util/util.h"

namespace {

// How often the last line is read again when the file changes under the
// reader.
constexpr int maxattempts = 4;

bool isterminator(int ch) {
  return ch == '\0' || ch == '\n' || ch == '\r';
}

// The line read so far. A line of the usual length stays in the fixed part;
// a longer one moves to malloc storage grown by doubling. Once storage ran
// out, the rest of the line is still read (so the next line begins in its
// place) but no longer kept.
struct linebuf {
  char fixed[256];
  char* data = fixed;
  size_t length = 0, size = sizeof fixed;
  bool lost = false;

  linebuf() = default;
  linebuf(const linebuf&) = delete;
  linebuf& operator=(const linebuf&) = delete;
  ~linebuf() { clear(); }

  void clear() {
    if (data != fixed)
      free(data);
    data = fixed;
    length = 0;
    size = sizeof fixed;
    lost = false;
  }

  void append(char c) {
    // One byte more than the text for its terminating NUL.
    if (length + 1 < size) {
      data[length++] = c;
      return;
    }
    grow(c);
  }

  // Appends c where the storage is full: doubles it first, or, when no more
  // is left, keeps nothing more of the line. Out of line, as it is rare.
  void grow(char c) {
    if (lost)
      return;
    const size_t grown = size * 2;
    char* more = grown > size ? static_cast<char*>(malloc(grown)) : nullptr;
    if (!more) {
      lost = true;
      return;
    }
    memcpy(more, data, length);
    if (data != fixed)
      free(data);
    data = more;
    size = grown;
    data[length++] = c;
  }

  // The line in fresh malloc storage of exactly its size; null when none
  // was left, for a line that then names no file either.
  char* take() {
    data[length] = '\0';
    if (data == fixed) {
      char* line = static_cast<char*>(malloc(length + 1));
      if (line)
        memcpy(line, fixed, length + 1);
      return line;
    }
    char* line = static_cast<char*>(realloc(data, length + 1));
    if (!line)
      return nullptr;  // data is still ours, and clear releases it
    data = fixed;
    size = sizeof fixed;
    length = 0;
    return line;
  }
};

// Reads the bytes from the stream's position to the first terminator or the
// end into buf, reading the terminator too, and returns it, or EOF at the
// end (or on a read error, which ferror tells).
int readline(FILE* in, linebuf* buf) {
  int ch;
  while ((ch = listgetc(in)) != EOF && !isterminator(ch))
    buf->append(static_cast<char>(ch));
  return ch;
}

// Whether the l bytes at the stream's start position from on are line, and
// the file ends right after them: one byte more than the line is asked for,
// and exactly the line comes.
bool endsafter(FILE* in, long from, const char* line, size_t l) {
  if (fseek(in, from, SEEK_SET) != 0)
    return false;
  char chunk[256];
  for (size_t done = 0; done <= l;) {
    const size_t want = l + 1 - done < sizeof chunk ? l + 1 - done : sizeof chunk;
    const size_t got = fread(chunk, 1, want, in);
    if (done + got > l || memcmp(chunk, line + done, got) != 0)
      return false;
    done += got;
    if (got < want)
      return done == l && !ferror(in);
  }
  return false;
}

// Whether the file still holds the l bytes of line that the reader took up
// to the end of the file, where the stream stands, and still ends right
// after them. Each read of the file sees it at one moment; a file that
// changes between the reads can show its end at a moment when the line's
// start was gone, and the line's bytes at another. So the line is read again
// from its start twice, and each time it must come whole, with the end of the
// file right after it: a file that flips between two sizes at every read
// cannot show that both times. *start is set to the line's start, or to -1
// when the stream cannot go there.
bool stillends(FILE* in, const char* line, size_t l, long* start) {
  *start = -1;
  const long at = ftell(in);
  if (at < 0 || static_cast<unsigned long>(at) < l)
    return false;
  *start = at - static_cast<long>(l);
  return endsafter(in, *start, line, l) && endsafter(in, *start, line, l);
}

}  // namespace

char* fgetline(FILE* in) {
  // The list ends at the first end of the file or read error, and stays
  // ended: a line after a moment at which the file ended may be the rest of
  // one that the reader already took, or came cut short.
  if (feof(in) || ferror(in))
    return nullptr;
  linebuf buf;
  for (int attempt = 0; attempt < maxattempts;) {
    buf.clear();
    const int end = readline(in, &buf);
    // A read error ends the list: the caller finds it in ferror. What the
    // read left is not known to be a line.
    if (ferror(in))
      return nullptr;
    if (end == EOF) {
      // An empty line that only the end of the file ends is no line, and a
      // line too long to hold names no file.
      if (buf.length == 0 || buf.lost)
        return nullptr;
      // The last line: taken once the file is seen to still end after it;
      // otherwise read again from its start, where the stream now stands.
      long start;
      if (stillends(in, buf.data, buf.length, &start))
        return buf.take();
      if (ferror(in) || start < 0 || fseek(in, start, SEEK_SET) != 0)
        return nullptr;
      ++attempt;
      continue;
    }
    // A CR takes the LF of a CR LF with it; any other byte after a CR begins
    // the next line and is put back for it (the stream keeps one byte put
    // back for sure, and the byte just read is still in its buffer).
    if (end == '\r') {
      const int next = listgetc(in);
      if (next == EOF && buf.length == 0 && !buf.lost)
        return nullptr;  // a lone CR at the very end is no line
      if (next != '\n' && next != EOF && ungetc(next, in) == EOF)
        return nullptr;
    }
    // A line too long to hold names no file: it has been passed over whole,
    // and the next line is read in its place.
    if (!buf.lost) {
      if (char* line = buf.take())
        return line;
    }
    if (feof(in) || ferror(in))
      return nullptr;
  }
  // The file kept changing under its last line: the list ends there rather
  // than risk a torn line.
  return nullptr;
}
