// Reading one line of a UTF-16 list, as Notepad saves it when "Unicode"
// (UTF-16 LE) or "Unicode big endian" (UTF-16 BE) is chosen. The code units
// are read one after another and the line is built as UTF-8 as it goes, so
// that no byte of it is read twice and a line of any length is held at
// exactly the storage it needs, grown as it is read. CR, LF and NUL units end
// a line as those bytes do in a byte list.
#include <cstdlib>
#include <cstring>

#include "util/util.h"

namespace {

// What one read of a code unit came to (*u is the unit, or for partial the
// one byte).
enum class unit {
  whole,    // two bytes were read
  partial,  // one byte, and then the end of the list
  end,      // the end of the list (or a read error, which ferror tells)
};

unit readunit(FILE* in, bool bigendian, unsigned* u) {
  const int a = listgetc(in);
  if (a == EOF)
    return unit::end;
  const int b = listgetc(in);
  if (b == EOF) {
    *u = unsigned(a);  // the one byte, for a caller that puts it back
    return ferror(in) ? unit::end : unit::partial;
  }
  *u = bigendian ? (unsigned(a) << 8 | unsigned(b)) : (unsigned(b) << 8 | unsigned(a));
  return unit::whole;
}

// Puts back the bytes just read, first before second (-1 for none), for the
// next line to begin with. The stream keeps them in its buffer, which costs
// no seek of the file; only where the C library keeps fewer bytes put back
// than that is the stream moved back instead.
void putback(FILE* in, unsigned first, int second = -1) {
  const int n = second < 0 ? 1 : 2;
  if (second >= 0 && ungetc(second, in) == EOF) {
    fseek(in, -n, SEEK_CUR);
    return;
  }
  if (ungetc(static_cast<int>(first), in) == EOF)
    fseek(in, -1, SEEK_CUR);
}

bool isterminator(unsigned u) {
  return u == 0 || u == '\n' || u == '\r';
}

bool ishigh(unsigned u) {
  return u >= 0xD800 && u <= 0xDBFF;
}

bool islow(unsigned u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// The line built so far: malloc storage grown by doubling. Once storage ran
// out, the rest of the line is still read (so the next line begins in its
// place) but no longer kept.
struct linebuf {
  char* data = nullptr;
  size_t length = 0, size = 0;
  bool lost = false;

  void append(unsigned c) {
    char bytes[4];
    size_t n;
    if (c < 0x80) {
      bytes[0] = char(c);
      n = 1;
    } else if (c < 0x800) {
      bytes[0] = char(0xC0 | c >> 6);
      bytes[1] = char(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      bytes[0] = char(0xE0 | c >> 12);
      bytes[1] = char(0x80 | (c >> 6 & 0x3F));
      bytes[2] = char(0x80 | (c & 0x3F));
      n = 3;
    } else {
      bytes[0] = char(0xF0 | c >> 18);
      bytes[1] = char(0x80 | (c >> 12 & 0x3F));
      bytes[2] = char(0x80 | (c >> 6 & 0x3F));
      bytes[3] = char(0x80 | (c & 0x3F));
      n = 4;
    }
    if (lost)
      return;
    // One byte more than the text for its terminating NUL.
    if (length + n + 1 > size) {
      // A character adds at most 4 bytes, so one doubling always makes room.
      const size_t grown = size ? size * 2 : 64;
      char* more = grown > size ? static_cast<char*>(realloc(data, grown)) : nullptr;
      if (!more) {
        lost = true;
        return;
      }
      data = more;
      size = grown;
    }
    memcpy(data + length, bytes, n);
    length += n;
  }
};

// A line that names nothing, for a line that is no valid UTF-16 or that no
// storage could hold: an empty string with *invalid set.
char* invalidline(bool* invalid) {
  *invalid = true;
  return static_cast<char*>(calloc(1, 1));
}

}  // namespace

char* fgetline16(FILE* in, bool bigendian, bool* invalid) {
  *invalid = false;
  linebuf line;
  bool bad = false, any = false;
  unsigned u = 0;
  unit got;
  // A high surrogate waiting for its low one; 0 when none waits.
  unsigned high = 0;
  while ((got = readunit(in, bigendian, &u)) == unit::whole && !isterminator(u)) {
    any = true;
    if (high) {
      if (islow(u)) {
        line.append(0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
        high = 0;
        continue;
      }
      bad = true;
      high = 0;
    }
    if (ishigh(u))
      high = u;
    else if (islow(u))
      bad = true;
    else
      line.append(u);
  }
  // A high surrogate that the line's end cuts off, and a code unit that the
  // end of the list cuts in half, have no character to stand for.
  if (high || got == unit::partial)
    bad = true;
  if (got == unit::end && ferror(in)) {
    free(line.data);
    return nullptr;
  }
  // An empty line that only the end of the list ends, or a lone CR at the
  // very end, is no line.
  if (got == unit::end && !any) {
    free(line.data);
    return nullptr;
  }
  // A CR takes the LF of a CR LF with it; any other unit after a CR begins
  // the next line and is left to it.
  if (got == unit::whole && u == '\r') {
    unsigned next = 0;
    const unit after = readunit(in, bigendian, &next);
    if (after == unit::whole && next != '\n')
      putback(in, bigendian ? next >> 8 : next & 0xFF, bigendian ? next & 0xFF : next >> 8);
    else if (after == unit::partial)
      putback(in, next);
    else if (after == unit::end && ferror(in)) {
      free(line.data);
      return nullptr;
    } else if (after == unit::end && !any) {
      free(line.data);
      return nullptr;
    }
  }
  if (bad || line.lost) {
    free(line.data);
    return invalidline(invalid);
  }
  if (!line.data)
    return static_cast<char*>(calloc(1, 1));
  line.data[line.length] = '\0';
  return line.data;
}
