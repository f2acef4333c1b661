// gethomedir (util/gethomedir.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "util/util.h"

namespace {

// Takes ownership of the malloc'd result and frees it after copying. A null fails the test but
// still yields a printable string, as std::string cannot be built from null.
std::string homeof(const char* cmdline) {
  char* home = gethomedir(cmdline);
  EXPECT_NE(home, nullptr);
  std::string s = home ? home : "<null>";
  free(home);
  return s;
}

// Without quotes the first space ends the program path: c:\my tools\tool.exe is cut to c:\my, and
// dropping the last separator and what follows leaves "c:". A tab does not end it, and a leading
// space gives an empty result.
TEST(gethomedir, commandlines) {
  const struct {
    const char* cmdline;
    const char* home;
  } cases[] = {
      {R"(c:\tools\tool.exe)", R"(c:\tools)"},
      {R"("c:\my tools\tool.exe" -v)", R"(c:\my tools)"},
      {R"(c:\my tools\tool.exe)", "c:"},
      {R"(c:\tool.exe)", "c:"},
      {"tool.exe", ""},
      {"c:tool.exe", ""},
      {"c:/tools/tool.exe", "c:/tools"},
      {R"(c:\a/b\tool.exe)", R"(c:\a/b)"},
      {R"(\tool.exe)", ""},
      {R"("\tool.exe")", ""},
      {R"(c:\tools\)", R"(c:\tools)"},
      {R"("c:\my tools"\tool.exe)", R"("c:\my tools")"},
      {R"("c:\my tools\tool.exe -v)", R"("c:\my tools)"},
      {"", ""},
      {" c:\\tools\\tool.exe", ""},
      {"\"", ""},
      {"c:\\my\ttools\\tool.exe", "c:\\my\ttools"},
      {"/opt/kestrow/kestrow", "/opt/kestrow"},
      {"/kestrow", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(homeof(c.cmdline), c.home) << "cmdline: " << c.cmdline;
}

}  // namespace
