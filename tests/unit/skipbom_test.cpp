#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/util.h"

#include "tests/support/listfile.h"
#include "tests/support/memstream.h"

namespace {

// The lines the run reads from a list of these bytes: skipbom, then fgetline
// to the end.
std::vector<std::string> linesafterbom(const std::string& bytes) {
  std::vector<std::string> lines;
  FILE* f = listof(bytes);
  EXPECT_NE(f, nullptr);
  if (!f)
    return lines;
  EXPECT_TRUE(skipbom(f));
  while (char* line = fgetline(f)) {
    lines.emplace_back(line);
    free(line);
  }
  EXPECT_FALSE(ferror(f));
  fclose(f);
  return lines;
}

const std::string BOM = "\xEF\xBB\xBF";

// Only a whole mark at the very start goes; a part of one, a second one, one
// further on, and other encodings' marks are bytes of the lines.
TEST(skipbom, onlyawholemarkatthestart) {
  const struct {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {BOM, {}},
      {BOM + "\r\n", {""}},
      {BOM + "c:\\notes\\plan.txt\r\nc:\\notes\\*.md\r\n",
       {"c:\\notes\\plan.txt", "c:\\notes\\*.md"}},
      {BOM + "/home/ann/plan.txt", {"/home/ann/plan.txt"}},
      {"/home/ann/plan.txt\n" + BOM + "/home/ann/memo.txt\n",
       {"/home/ann/plan.txt", BOM + "/home/ann/memo.txt"}},
      {BOM + BOM + "x", {BOM + "x"}},
      {"plan.txt", {"plan.txt"}},
      {"\xEF", {"\xEF"}},
      {"\xEF\xBB", {"\xEF\xBB"}},
      {"\xEF\xBB\xBEx", {"\xEF\xBB\xBEx"}},
      {"\xEF\xBC\xBFx", {"\xEF\xBC\xBFx"}},
      // A name that begins with U+F000..U+FFFF (here U+FF46, a fullwidth f)
      // starts with the mark's first byte.
      {"\xEF\xBD\x86.txt\r\n", {"\xEF\xBD\x86.txt"}},
      // In Windows-1252, EF is a letter (i with diaeresis).
      {"\xEFle.txt\r\nnext", {"\xEFle.txt", "next"}},
      {"\xEF\r\n", {"\xEF"}},
      {"\xEF\xBB\r\nx", {"\xEF\xBB", "x"}},
      {"\r\n" + BOM, {"", BOM}},
      {"\xBB\xBFx", {"\xBB\xBFx"}},
      {"\xFF\xFEx", {"\xFF\xFEx"}},
      {"\xFE\xFFx", {"\xFE\xFFx"}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (unsigned char b : c.bytes)
      shown += std::to_string(b) + " ";
    EXPECT_EQ(linesafterbom(c.bytes), c.lines) << "bytes: " << shown;
  }
}

#ifdef __GLIBC__
// A list whose stream cannot be moved back to its start: a start that only
// looked like a mark cannot be read again, and skipbom says so; after a whole
// mark nothing needs to be read again.
TEST(skipbom, startthatcannotbereadagainisreported) {
  const struct {
    std::string bytes;
    bool ok;
  } cases[] = {
      {BOM + "plan.txt", true},
      {"plan.txt", true},
      {"", true},
      {"\xEF\xBB"
       "x",
       false},
      {"\xEF", false},
  };
  int refused = 0;
  for (const auto& c : cases) {
    memstream u;
    u.bytes = c.bytes;
    u.seekable = false;
    FILE* f = openmemstream(&u);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(skipbom(f), c.ok) << c.bytes;
    refused += u.seeks > 0 && !c.ok;
    fclose(f);
  }
  EXPECT_EQ(refused, 2) << "every start that was no mark should have tried to seek back";
}
#endif

}  // namespace
