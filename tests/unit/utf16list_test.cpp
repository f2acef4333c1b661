#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/util.h"

#include "tests/support/listfile.h"
#include "tests/support/memstream.h"
#include "tests/support/utf16text.h"

namespace {

// A line that is no valid UTF-16, as the tables show it.
const std::string INVALID = "<invalid>";

// The next line of the list, read as its encoding says (before the
// conversion to the process code page, which differs between platforms);
// false at the end.
bool nextline(FILE* f, listencoding encoding, std::string* line) {
  bool invalid = false;
  char* l = encoding == listencoding::bytes
                ? fgetline(f)
                : fgetline16(f, encoding == listencoding::utf16be, &invalid);
  if (!l)
    return false;
  *line = invalid ? INVALID : std::string(l);
  EXPECT_TRUE(!invalid || *l == '\0') << "an invalid line must name nothing";
  free(l);
  return true;
}

// The lines the run reads from a list of these bytes: skiplistmark, then
// the reader of its encoding to the end; every later call stays at the end.
std::vector<std::string> readall(const std::string& bytes, listencoding* encoding) {
  std::vector<std::string> lines;
  FILE* f = listof(bytes);
  EXPECT_NE(f, nullptr);
  if (!f)
    return lines;
  EXPECT_TRUE(skiplistmark(f, encoding));
  std::string line;
  while (nextline(f, *encoding, &line))
    lines.push_back(line);
  EXPECT_FALSE(nextline(f, *encoding, &line)) << "a call after the end must stay at the end";
  EXPECT_FALSE(ferror(f));
  fclose(f);
  return lines;
}

std::string shown(const std::string& bytes) {
  std::string s;
  for (unsigned char b : bytes)
    s += std::to_string(b) + " ";
  return s;
}

struct linecase {
  std::u16string text;             // the list's code units after the mark
  std::vector<std::string> lines;  // the lines in UTF-8, or INVALID
};

// Every terminator, empty lines, characters of every UTF-8 length, surrogate
// pairs and surrogates without their pair, read the same in both byte orders.
TEST(fgetline16, linesinbothbyteorders) {
  const std::vector<linecase> cases = {
      {u"", {}},
      {u"abc", {"abc"}},
      {u"abc\n", {"abc"}},
      {u"abc\r\ndef\r\n", {"abc", "def"}},
      {u"abc\rdef", {"abc", "def"}},
      {u"abc\r", {"abc"}},
      {u"abc\ndef", {"abc", "def"}},
      {u"ab" + std::u16string(1, u'\0') + u"cd", {"ab", "cd"}},
      {u"abc\n\rdef", {"abc", "", "def"}},
      {u"abc\r\r\ndef", {"abc", "", "def"}},
      {u"abc\r" + std::u16string(1, u'\0') + u"def", {"abc", "", "def"}},
      {u"\r\n\r\n", {"", ""}},
      {u"\n\n\n", {"", "", ""}},
      {u"\r", {}},
      {u"\r\r", {""}},
      {std::u16string(1, u'\0'), {""}},
      // Greek, Cyrillic, Japanese: two and three bytes in UTF-8.
      {u"C:\\\u03c3\u03b7\u03bc\u03b5\u03b9\u03ce\u03c3\u03b5\u03b9\u03c2.txt\r\n",
       {"C:\\\xcf\x83\xce\xb7\xce\xbc\xce\xb5\xce\xb9\xcf\x8e\xcf\x83\xce\xb5\xce\xb9\xcf\x82."
        "txt"}},
      {u"/\u043f\u043b\u0430\u043d.txt\r\n/\u65e5\u672c\u8a9e/*\r\n",
       {"/\xd0\xbf\xd0\xbb\xd0\xb0\xd0\xbd.txt", "/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e/*"}},
      // The last code unit before the surrogates, and the first after them.
      {u"\ud7ff\ue000\uffff", {"\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf"}},
      {u"\u007f\u0080\u07ff\u0800", {"\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80"}},
      // Surrogate pairs: an emoji (U+1F600), the first and the last
      // character past the basic plane.
      {u"\U0001F600.txt", {"\xf0\x9f\x98\x80.txt"}},
      {u"\U00010000\U0010FFFF", {"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"}},
      // A surrogate without its pair makes its line name nothing; the lines
      // around it are read as ever.
      {u"a\r\n" + std::u16string(1, char16_t(0xD83D)) + u"x\r\nb", {"a", INVALID, "b"}},
      {u"a\r\n" + std::u16string(1, char16_t(0xDE00)) + u"x\r\nb", {"a", INVALID, "b"}},
      {std::u16string(1, char16_t(0xD83D)) + u"\r\nb", {INVALID, "b"}},
      {u"x" + std::u16string(1, char16_t(0xD83D)), {INVALID}},
      {std::u16string(2, char16_t(0xD83D)) + u"\r\nb", {INVALID, "b"}},
      {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, {INVALID}},
      // A high surrogate followed by a high-and-low pair: the first stands alone.
      {std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}, {INVALID}},
  };
  for (bool be : {false, true}) {
    for (const auto& c : cases) {
      const std::string bytes = (be ? "\xFE\xFF" : "\xFF\xFE") + units(c.text, be);
      listencoding e = listencoding::bytes;
      EXPECT_EQ(readall(bytes, &e), c.lines) << (be ? "BE" : "LE") << " bytes: " << shown(bytes);
      EXPECT_EQ(e, be ? listencoding::utf16be : listencoding::utf16le);
    }
  }
}

// A list that ends in the middle of a code unit: the last half unit cannot
// stand for a character, so the line it ends is invalid; the lines before it
// are read.
TEST(fgetline16, oddlength) {
  const struct {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"\xFF\xFE"
       "a",
       {INVALID}},
      {"\xFF\xFE"
       "a\0b",
       {INVALID}},
      {std::string("\xFF\xFE"
                   "a\0\r\0\n\0b",
                   9),
       {"a", INVALID}},
      {std::string("\xFF\xFE"
                   "a\0\r\0",
                   6) +
           "b",
       {"a", INVALID}},
      {std::string("\xFE\xFF\0a\0\r\0", 7), {"a", INVALID}},
  };
  for (const auto& c : cases) {
    listencoding e;
    EXPECT_EQ(readall(c.bytes, &e), c.lines) << shown(c.bytes);
  }
}

// The start tells the encoding: each mark is passed over, and any other start
// (a part of a mark, a mark further on) is bytes of the first line.
TEST(skiplistmark, marks) {
  const struct {
    std::string bytes;
    listencoding encoding;
    std::vector<std::string> lines;
  } cases[] = {
      {"", listencoding::bytes, {}},
      {"\xFF\xFE", listencoding::utf16le, {}},
      {"\xFE\xFF", listencoding::utf16be, {}},
      {"\xEF\xBB\xBF", listencoding::bytes, {}},
      {std::string("\xFF\xFE\r\0\n\0", 6), listencoding::utf16le, {""}},
      {"\xFF", listencoding::bytes, {"\xFF"}},
      {"\xFE", listencoding::bytes, {"\xFE"}},
      {"\xFFx\r\n", listencoding::bytes, {"\xFFx"}},
      {"\xFE\xFEx", listencoding::bytes, {"\xFE\xFEx"}},
      {"\xFF\xFF", listencoding::bytes, {"\xFF\xFF"}},
      {"x\xFF\xFE", listencoding::bytes, {"x\xFF\xFE"}},
      {"\xEF\xBB\xBF\xFF\xFEx", listencoding::bytes, {"\xFF\xFEx"}},
      // A mark after the mark is a character of the first line (U+FEFF).
      {std::string("\xFF\xFE\xFF\xFE"
                   "a\0",
                   6),
       listencoding::utf16le,
       {"\xef\xbb\xbf"
        "a"}},
  };
  for (const auto& c : cases) {
    listencoding e = listencoding::utf16be;
    EXPECT_EQ(readall(c.bytes, &e), c.lines) << shown(c.bytes);
    EXPECT_EQ(e, c.encoding) << shown(c.bytes);
  }
}

// A line far longer than the reader's first storage, across many doublings.
TEST(fgetline16, longline) {
  std::u16string text;
  std::string expect;
  for (int i = 0; i < 100000; ++i) {
    text += u"\u65e5";
    expect += "\xe6\x97\xa5";
  }
  listencoding e;
  EXPECT_EQ(readall("\xFF\xFE" + units(text + u"\r\nz", false), &e),
            (std::vector<std::string>{expect, "z"}));
}

#ifdef __GLIBC__
// A read error mid-list ends it: the lines before it are read, and ferror
// tells the run that the rest was never seen.
TEST(fgetline16, readerror) {
  memstream u;
  u.bytes = "\xFF\xFE" + units(u"plan.txt\r\nmemo.txt\r\nnext.txt\r\n", false);
  u.failat = 2 + 2 * 13;
  FILE* f = openmemstream(&u);
  ASSERT_NE(f, nullptr);
  setvbuf(f, nullptr, _IONBF, 0);
  listencoding e;
  ASSERT_TRUE(skiplistmark(f, &e));
  ASSERT_EQ(e, listencoding::utf16le);
  std::vector<std::string> lines;
  char* name;
  while (readlistline(f, e, &name)) {
    lines.push_back(name ? name : INVALID);
    free(name);
  }
  EXPECT_EQ(lines, std::vector<std::string>{"plan.txt"});
  EXPECT_TRUE(ferror(f)) << "the read error must reach the run";
  EXPECT_EQ(u.pos, u.failat) << "the reads did not reach the failing offset";
  fclose(f);
}
// A lone CR ends a line as in a byte list; the unit after it is put back in
// the stream's buffer for the next line, which costs no seek, in either byte
// order and whatever the stream's buffer (one byte even). Half a unit after a
// last lone CR comes back for its line the same way.
TEST(fgetline16, nolinecostsaseek) {
  const int bufsizes[] = {0, 1, 2, 3, 64, BUFSIZ};
  for (bool be : {false, true}) {
    for (int bs : bufsizes) {
      std::u16string text;
      std::vector<std::string> want;
      for (int k = 0; k < 300; ++k) {
        want.push_back("notes/" + std::to_string(k) + ".txt");
        text += utf16(want.back()) + (k % 3 == 0 ? u"\r\n" : k % 3 == 1 ? u"\r" : u"\n");
      }
      // A line ended by a lone CR, and after it half a unit.
      want.push_back("z");
      want.push_back(INVALID);
      memstream m;
      m.bytes = (be ? "\xFE\xFF" : "\xFF\xFE") + units(text + u"z\r", be) + "q";
      FILE* f = openmemstream(&m);
      ASSERT_NE(f, nullptr);
      if (bs == 0)
        setvbuf(f, nullptr, _IONBF, 0);
      else
        setvbuf(f, nullptr, _IOFBF, static_cast<size_t>(bs));
      listencoding e;
      ASSERT_TRUE(skiplistmark(f, &e));
      std::vector<std::string> got;
      std::string line;
      while (nextline(f, e, &line))
        got.push_back(line);
      EXPECT_EQ(got, want) << (be ? "big" : "little") << " endian, buffer " << bs;
      EXPECT_EQ(m.seeks, 0) << (be ? "big" : "little") << " endian, buffer " << bs;
      fclose(f);
    }
  }
}
#endif

#ifdef _WIN32
// Without the manifest's UTF-8 code page (this test program has none), a
// line is given to the ANSI functions in the system's code page; a character
// that has no exact form there makes the line name nothing, rather than a
// look-alike name.
TEST(utf16linetofsname, processcodepage) {
  if (GetACP() != 1252)
    GTEST_SKIP() << "the cases are written for Windows-1252, the code page is " << GetACP();
  const struct {
    std::string utf8;
    bool converts;
    std::string ansi;
  } cases[] = {
      {"plan.txt", true, "plan.txt"},
      {"caf\xc3\xa9.txt", true, "caf\xe9.txt"},
      {"\xe2\x82\xac", true, "\x80"},
      {"\xcf\x83.txt", false, ""},
      {"\xd0\xbf\xd0\xbb\xd0\xb0\xd0\xbd.txt", false, ""},
      {"\xe6\x97\xa5.txt", false, ""},
      // U+0101 (a with macron) has the best fit "a" in Windows-1252.
      {"\xc4\x81.txt", false, ""},
      {"\xf0\x9f\x98\x80", false, ""},
      {"", true, ""},
  };
  for (const auto& c : cases) {
    char* line = static_cast<char*>(malloc(c.utf8.size() + 1));
    ASSERT_NE(line, nullptr);
    memcpy(line, c.utf8.c_str(), c.utf8.size() + 1);
    char* name = utf16linetofsname(line);
    EXPECT_EQ(name != nullptr, c.converts) << c.utf8;
    if (name && c.converts) {
      EXPECT_EQ(std::string(name), c.ansi) << c.utf8;
    }
    free(name);
  }
}
#endif

}  // namespace
