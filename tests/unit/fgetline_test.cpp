#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/util.h"

#include "tests/support/listfile.h"
#include "tests/support/memstream.h"

namespace {

// Every line fgetline returns before the first null, and checks that later
// calls stay null.
std::vector<std::string> readall(const std::string& bytes) {
  std::vector<std::string> lines;
  FILE* f = listof(bytes);
  EXPECT_NE(f, nullptr);
  if (!f)
    return lines;
  while (char* line = fgetline(f)) {
    lines.emplace_back(line);
    free(line);
  }
  EXPECT_EQ(fgetline(f), nullptr) << "a call after the end must stay null";
  EXPECT_EQ(fgetline(f), nullptr);
  fclose(f);
  return lines;
}

const std::string CR = "\r", LF = "\n", NUL(1, '\0');

struct linecase {
  std::string bytes;
  std::vector<std::string> lines;
};

TEST(fgetline, linesyntax) {
  const std::vector<linecase> cases = {
      {"", {}},
      {"abc", {"abc"}},
      {"abc" + LF, {"abc"}},
      {"abc" + LF + "def", {"abc", "def"}},
      {"abc" + CR + LF + "def" + CR + LF, {"abc", "def"}},
      {"abc" + CR + "def", {"abc", "def"}},
      {"abc" + CR, {"abc"}},
      {"abc" + LF + CR + "def", {"abc", "", "def"}},
      {"abc" + CR + CR + LF + "def", {"abc", "", "def"}},
      {"abc" + CR + NUL + "def", {"abc", "", "def"}},
      {"ab" + NUL + "cd", {"ab", "cd"}},
      {"ab" + NUL + LF + "cd", {"ab", "", "cd"}},
      {LF + LF + LF, {"", "", ""}},
      {CR + LF + CR + LF, {"", ""}},
      {NUL, {""}},
      {LF, {""}},
      {CR, {}},
      {CR + CR, {""}},
      {"abc" + LF + LF, {"abc", ""}},
      {"abc" + LF + CR, {"abc"}},
      {"abc" + CR + CR, {"abc"}},
      {" \ta b\t " + LF, {" \ta b\t "}},
      {"\x80\xfe\xff" + LF + "\xff", {"\x80\xfe\xff", "\xff"}},
  };
  for (const linecase& c : cases) {
    std::string shown;
    for (unsigned char b : c.bytes)
      shown += std::to_string(b) + " ";
    EXPECT_EQ(readall(c.bytes), c.lines) << "bytes: " << shown;
  }
}

TEST(fgetline, longlinecomeswhole) {
  std::string big(300000, 'x');
  for (size_t i = 0; i < big.size(); i += 7)
    big[i] = static_cast<char>('a' + i % 26);
  std::vector<std::string> lines = readall(big + CR + LF + "tail");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], big);
  EXPECT_EQ(lines[1], "tail");
}

// Each line is allocated to fit: its length is exactly the bytes of the line,
// and the reader leaves the stream just past the terminator.
TEST(fgetline, leavesstreamafterterminator) {
  FILE* f = listof("ab" + CR + LF + "c" + CR + "d");
  ASSERT_NE(f, nullptr);
  char* a = fgetline(f);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a, "ab");
  EXPECT_EQ(ftell(f), 4);
  char* c = fgetline(f);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c, "c");
  EXPECT_EQ(ftell(f), 6) << "the byte after a lone CR begins the next line";
  free(a);
  free(c);
  fclose(f);
}

#ifdef __GLIBC__
// A read error ends the list where it struck, with the stream's error
// indicator set for the caller: the lines before it come whole, and no line
// is ever cut short by the error and taken for the last one.
TEST(fgetline, readerrorendsthelistwithoutatornline) {
  const std::string bytes = "first" + LF + "second" + CR + LF + "third" + CR + "fourth";
  // The lines, with the offset of the byte that ends each (the last ends at
  // the end of the file).
  const struct {
    const char* line;
    long end;
  } lines[] = {{"first", 5}, {"second", 12}, {"third", 19}, {"fourth", 26}};
  int struck = 0;
  // The last round fails nothing: the whole list comes.
  const long never = static_cast<long>(bytes.size()) + 1;
  for (long failat = 0; failat <= never; ++failat) {
    memstream ff;
    ff.bytes = bytes;
    ff.failat = failat < never ? failat : -1;
    FILE* f = openmemstream(&ff);
    ASSERT_NE(f, nullptr);
    std::vector<std::string> got;
    while (char* line = fgetline(f)) {
      got.emplace_back(line);
      free(line);
    }
    // A line is whole once the byte that ends it has been read; the last one
    // only ends when the file is known to end there, which the error hides.
    std::vector<std::string> want;
    for (const auto& l : lines) {
      if (l.end < failat && l.end < static_cast<long>(bytes.size()))
        want.emplace_back(l.line);
    }
    const bool failed = failat < never;
    if (!failed)
      want.emplace_back("fourth");
    EXPECT_EQ(got, want) << "reads fail from offset " << failat;
    EXPECT_EQ(ferror(f) != 0, failed) << "reads fail from offset " << failat;
    struck += failed && ferror(f) != 0;
    fclose(f);
  }
  EXPECT_EQ(struck, never);
}

// The lines come from the stream's buffer: a list whose every line has its
// terminator costs no seek at all, whatever its length and line ends, and a
// last line that only the end of the file ends costs the same few seeks (the
// reads that check that the file still ends after it) however many lines
// come before it. memstream counts every seek and tell (a tell is a seek by
// nothing) that the stream passes to it.
TEST(fgetline, nolinecostsaseek) {
  const struct {
    const char* name;
    std::string last;  // what follows the lines
    bool unterminated;
  } ends[] = {
      {"terminated", "", false},
      {"a last line without terminator", "tail", true},
  };
  const std::string terms[] = {LF, CR + LF, CR, NUL};
  for (const auto& e : ends) {
    int seeksatfew = -1;
    for (int count : {3, 1000}) {
      std::string bytes;
      std::vector<std::string> want;
      for (int k = 0; k < count; ++k) {
        want.push_back("/home/ann/notes/" + std::to_string(k) + ".txt");
        bytes += want.back() + terms[k % 4];
      }
      bytes += e.last;
      if (e.unterminated)
        want.push_back(e.last);
      memstream m;
      m.bytes = bytes;
      FILE* f = openmemstream(&m);
      ASSERT_NE(f, nullptr);
      std::vector<std::string> got;
      while (char* line = fgetline(f)) {
        got.emplace_back(line);
        free(line);
      }
      EXPECT_EQ(got, want) << e.name;
      fclose(f);
      if (!e.unterminated) {
        EXPECT_EQ(m.seeks, 0) << e.name << ", " << count << " lines";
      } else if (seeksatfew < 0) {
        seeksatfew = m.seeks;
        EXPECT_GT(m.seeks, 0) << "the last line was taken unchecked";
      } else {
        EXPECT_EQ(m.seeks, seeksatfew) << e.name << ": " << count << " lines cost more seeks";
      }
    }
  }
}
#endif

}  // namespace
