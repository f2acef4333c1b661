// The line reader over arbitrary bytes. The first byte picks how the stream
// is buffered (the reader must not depend on it); the rest is the list.
//
// Checked: the lines are exactly those of a plain splitter written from the
// line syntax (LF, CR LF, a lone CR or NUL ends a line; a last line needs no
// terminator; an empty line that only a lone CR at the very end would end is
// no line); each line lies in the input where the stream stood before the
// call, followed by its terminator up to where it stands after; the lines
// with their terminators give back the input; and once the list has ended,
// it stays ended.
#include <stdio.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "tests/support/memstream.h"
#include "util/util.h"

namespace {

bool terminator(uint8_t c) {
  return c == '\n' || c == '\r' || c == '\0';
}

// The lines of the input by the syntax alone.
std::vector<std::string> split(const uint8_t* d, size_t n) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < n) {
    size_t j = i;
    while (j < n && !terminator(d[j]))
      ++j;
    std::string line(reinterpret_cast<const char*>(d + i), j - i);
    if (j == n) {
      lines.push_back(line);
      break;
    }
    size_t next = j + 1;
    if (d[j] == '\r' && next < n && d[next] == '\n')
      ++next;
    else if (d[j] == '\r' && next == n && line.empty())
      break;
    lines.push_back(line);
    i = next;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const unsigned mode = data[0] % 5;
  ++data;
  --size;

  memstream mf;
  mf.bytes.assign(reinterpret_cast<const char*>(data), size);
  FILE* in = openmemstream(&mf);
  FUZZ_REQUIRE(in != nullptr, "cannot open the stream");
  static const size_t sizes[] = {0, 1, 7, 64, 0};
  if (mode == 0)
    setvbuf(in, nullptr, _IONBF, 0);
  else if (mode < 4)
    setvbuf(in, nullptr, _IOFBF, sizes[mode]);

  const std::vector<std::string> want = split(data, size);
  std::vector<std::string> got;
  std::string rebuilt;
  long before = 0;
  while (char* line = fgetline(in)) {
    const long after = ftell(in);
    const size_t len = strlen(line);
    FUZZ_REQUIRE(got.size() < want.size(), "more lines than the input holds");
    FUZZ_REQUIRE(len == want[got.size()].size(), "a line's length differs from the syntax");
    FUZZ_REQUIRE(before >= 0 && after > before && static_cast<size_t>(after) <= size,
                 "the stream went back or beyond the input");
    FUZZ_REQUIRE(memcmp(data + before, line, len) == 0, "the line is not the input's bytes");
    const std::string term(reinterpret_cast<const char*>(data + before + len),
                           static_cast<size_t>(after - before) - len);
    FUZZ_REQUIRE(term == "\n" || term == "\r\n" || term == "\r" || term == std::string(1, '\0') ||
                     (term.empty() && static_cast<size_t>(after) == size),
                 "the line is not followed by one terminator");
    got.emplace_back(line, len);
    rebuilt += got.back() + term;
    free(line);
    before = after;
  }
  FUZZ_REQUIRE(got == want, "the lines differ from the line syntax");
  // What is left after the last line is nothing, or the lone CR of an empty
  // last line.
  FUZZ_REQUIRE(rebuilt.size() <= size && memcmp(rebuilt.data(), data, rebuilt.size()) == 0,
               "the lines and terminators do not give back the input");
  const std::string rest(reinterpret_cast<const char*>(data) + rebuilt.size(),
                         size - rebuilt.size());
  FUZZ_REQUIRE(rest.empty() || rest == "\r", "input is left over after the last line");
  FUZZ_REQUIRE(fgetline(in) == nullptr, "the list went on after it ended");
  fclose(in);
  return 0;
}
