// Which lines no Windows file can have (platform/win32/pathlimits.cpp): a
// name over 255 characters, a character no name holds where it stands, or a
// wildcard before the last name. A path past the path limit whose names all
// fit is none of them: it may exist.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace {

TEST(pathlimits, cannotexist) {
  std::string deep = "c:";
  while (deep.size() < 400)
    deep += "\\" + std::string(40, 'd');
  const std::string n255(255, 'n'), n256(256, 'n');
  const struct {
    std::string path;
    bool cannot;
  } cases[] = {
      {R"(c:\work\plan.txt)", false},
      {R"(c:/work/plan.txt)", false},
      {R"(c:\work\*.txt)", false},
      {R"(c:\work\pl?n.txt)", false},
      {R"(\\?\c:\work\plan.txt)", false},
      {R"(\\.\c:\work\plan.txt)", false},
      {R"(\\?\UNC\host\share\plan.txt)", false},
      {R"(\\host\share\plan.txt)", false},
      {R"(..\notes\plan.txt)", false},
      {"c:\\work\\" + n255, false},
      {deep + "\\plan.txt", false},
      {R"(\\?\)" + deep + "\\*", false},
      // A name over the limit, anywhere in the path.
      {"c:\\work\\" + n256, true},
      {"c:\\" + n256 + "\\plan.txt", true},
      {deep + "\\" + n256, true},
      {R"(\\?\)" + deep + "\\" + n256 + "\\plan.txt", true},
      // Characters no name holds.
      {R"(c:\work\a<b.txt)", true},
      {R"(c:\work\a>b.txt)", true},
      {R"(c:\work\a"b.txt)", true},
      {R"(c:\work\a|b.txt)", true},
      {"c:\\work\\a\tb.txt", true},
      {R"(c:\work\a:b.txt)", true},
      {R"(c:\work:\plan.txt)", true},
      // A wildcard before the last name.
      {R"(c:\*\plan.txt)", true},
      {R"(c:\wor?\*.txt)", true},
      {R"(\\?\c:\*\plan.txt)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.size() > 100 ? c.path.substr(0, 60) + "... of " +
                                           std::to_string(c.path.size()) + " characters"
                                     : c.path);
    EXPECT_EQ(cannotexist(c.path.c_str()), c.cannot);
  }
}

}  // namespace
